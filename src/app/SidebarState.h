#pragma once

#include <QObject>

namespace tessarly {

/// The sidebar's shared state: which entry is selected and whether the sidebar is extended.
/// Every change notifies (changed()), also selecting the entry that is already selected, so
/// the sidebar and the page area render again.
class SidebarState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SidebarState)

public:
    explicit SidebarState(QObject* parent = nullptr);

    int selectedIndex() const { return m_selectedIndex; }
    bool extended() const { return m_extended; }

    /// Selects the entry and notifies, even when it was selected already.
    void selectIndex(int index);
    void setExtended(bool extended);
    void toggleExtended() { setExtended(!m_extended); }

Q_SIGNALS:
    void changed();

private:
    int m_selectedIndex = 0;
    bool m_extended = false;
};

} // namespace tessarly
