#pragma once

#include "storage/ApiData.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace tessarly {

class HistorySource;
class HistoryView;

/// The open history windows, one per link: a request for a link whose window is open raises
/// that window; otherwise a new one opens over the main window. The windows belong to the
/// main window (and close with it); this only remembers them.
class HistoryWindows final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryWindows)

public:
    /// `source` and `window` are borrowed; `source` may be nullptr (the history is not kept).
    HistoryWindows(const HistorySource* source, QWidget* window, QObject* parent = nullptr);
    ~HistoryWindows() override;

    /// Shows the history of `link`, opening its window or raising the open one.
    HistoryView* open(const tessarly::ApiData& link);
    /// The open window of link `id`, if any.
    HistoryView* view(qint64 id) const;

private:
    const HistorySource* m_source;
    QPointer<QWidget> m_window;
    QHash<qint64, QPointer<HistoryView>> m_views;
};

} // namespace tessarly
