#include "app/HistoryWindows.h"

#include "historyview/HistoryView.h"
#include "probe/ProbeOutcomes.h"

namespace tessarly {

HistoryWindows::HistoryWindows(const HistorySource* source, QWidget* window,
                               ProbeOutcomes* outcomes, QObject* parent)
    : QObject(parent), m_source(source), m_window(window), m_outcomes(outcomes)
{}

HistoryWindows::~HistoryWindows() = default;

HistoryView* HistoryWindows::open(const ApiData& link)
{
    // A link not saved yet has no id and no history; its window is never shared.
    const qint64 id = link.id.value_or(0);
    if (HistoryView* open = link.id ? view(id) : nullptr) {
        open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
        open->show();
        open->raise();
        open->activateWindow();
        // Asked for again, it shows what happened since it was opened.
        open->reload();
        return open;
    }
    auto* view = new HistoryView(link, m_source, m_window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    if (m_outcomes)
        view->follow(*m_outcomes);
    if (link.id)
        m_views.insert(id, view);
    // Forget closed windows, so the table does not grow with every link ever looked at.
    connect(view, &QObject::destroyed, this, [this, id] {
        if (auto it = m_views.find(id); it != m_views.end() && it->isNull())
            m_views.erase(it);
    });
    view->show();
    return view;
}

HistoryView* HistoryWindows::view(qint64 id) const
{
    return m_views.value(id).data();
}

} // namespace tessarly
