/*
 * Each setter stores its value before emitting changed(), so directly connected slots read the new
 * state.
 */
#include "app/SidebarState.h"

namespace tessarly {

SidebarState::SidebarState(QObject* parent) : QObject(parent) {}

void SidebarState::selectIndex(int index)
{
    m_selectedIndex = index;
    Q_EMIT changed();
}

void SidebarState::setExtended(bool extended)
{
    m_extended = extended;
    Q_EMIT changed();
}

} // namespace tessarly
