#pragma once

#include "storage/ApiData.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace tessarly {

class HistorySource;
class HistoryView;
class ProbeOutcomes;

/// The open history windows, one per link: a request for a link whose window is open raises
/// that window; otherwise a new one opens over the main window. The windows belong to the
/// main window (and close with it); this only remembers them. Each follows `outcomes`, when
/// given, and reads its link's figures again as new outcomes of the link come in.
class HistoryWindows final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryWindows)

public:
    /// `source`, `window` and `outcomes` are borrowed; `source` may be nullptr (the history is
    /// not kept), and so may `outcomes` (the windows show what they read when opened).
    HistoryWindows(const HistorySource* source, QWidget* window, ProbeOutcomes* outcomes = nullptr,
                   QObject* parent = nullptr);
    ~HistoryWindows() override;

    /// Shows the history of `link`, opening its window or raising the open one.
    HistoryView* open(const tessarly::ApiData& link);
    /// The open window of link `id`, if any.
    HistoryView* view(qint64 id) const;

private:
    const HistorySource* m_source;
    QPointer<QWidget> m_window;
    QPointer<ProbeOutcomes> m_outcomes;
    QHash<qint64, QPointer<HistoryView>> m_views;
};

} // namespace tessarly
