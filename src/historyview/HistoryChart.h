#pragma once

#include "history/HistoryTypes.h"

#include <QChartView>

#include <optional>
#include <vector>

class QGraphicsEllipseItem;
class QGraphicsLineItem;
class QLabel;
class QLineSeries;

namespace tessarly {

/// The periods the history window's chart can show.
enum class HistoryRange
{
    lastHour,
    last24Hours,
    last30Days
};

/// The response-time chart: the last hour probe by probe, or per-minute or per-hour summaries
/// as a mean line over a min-max band; failures as red points. Under the pointer a read-out
/// follows the mouse: the time and figures of the nearest probe or period, marked on the chart.
/// A link with a slow limit has it drawn as a dashed line, and the last hour's answers above it
/// as amber points.
class HistoryChart final : public QChartView
{
public:
    explicit HistoryChart(QWidget* parent);

    /// Draws `range` of `history`; returns whether any point was drawn.
    bool draw(HistoryRange range, const LinkHistory& history);
    /// The link's slow limit (none: not drawn), for the next draw().
    void setSlowAboveMs(std::optional<qint64> ms) { m_slowAboveMs = ms; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// One probe or period the read-out can name: where it is drawn and what it says.
    struct Mark
    {
        qreal x = 0; ///< ms since the epoch
        qreal y = 0; ///< ms of response time, as drawn
        bool failed = false;
        QString text;
    };

    bool isSlow(const HistoryProbe& p) const;
    static QString probeReadOut(const HistoryProbe& p);
    static QString summaryReadOut(const HistorySummary& s, bool minute);
    void hideReadOut();

    /// The read-out for the pointer at `pos` (viewport coordinates): the nearest probe or
    /// period in time, or only the time where nothing was drawn near it.
    void showReadOut(const QPoint& pos);

    std::optional<qint64> m_slowAboveMs;
    QLineSeries* m_valueSeries = nullptr; ///< maps between the viewport and the values
    std::vector<Mark> m_marks;            ///< by time
    std::optional<QPoint> m_pointer;
    QLabel* m_readOut = nullptr;
    QGraphicsLineItem* m_guide = nullptr;
    QGraphicsEllipseItem* m_dot = nullptr;
};

} // namespace tessarly
