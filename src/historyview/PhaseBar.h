#pragma once

#include "history/HistoryTypes.h"
#include "views/Theme.h"

#include <QColor>
#include <QWidget>

#include <vector>

class QFontMetrics;

namespace tessarly {

/// The last probe's phases as one stacked bar, each phase in its colour, and under it the
/// phases' names and durations.
class PhaseBar final : public QWidget
{
public:
    struct Segment
    {
        QString name;
        qint64 us = -1; ///< -1: the probe did not get to this phase
        QRgb color = colors::ringGrey;
    };

    explicit PhaseBar(QWidget* parent);

    /// libcurl's times run from the start of the transfer to the end of each phase; the bar
    /// shows the length of each phase: name lookup, connect, TLS, first byte, the rest. A
    /// probe that failed before any response (a name that does not resolve, a refused
    /// connection, a certificate refused) has no phases to show: libcurl leaves the marks at
    /// 0 and the whole time would read as "Rest". It is one red bar, saying so.
    void setPhases(const PhaseTimes& phases, bool failed);

    const std::vector<Segment>& segments() const { return m_segments; }

    QSize sizeHint() const override { return {480, minimumHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The legend as text, for screen readers (and for whoever checks what the bar says).
    void describe();
    static QFont legendFont();
    static QString legendFigure(const Segment& s);
    static qreal legendWidth(const QFontMetrics& metrics, const Segment& s);
    /// Where each legend entry starts at `width`, wrapping to further rows.
    std::vector<QPointF> legendPlaces(int width) const;
    /// As tall as the bar and the legend's rows at the current width.
    void fitHeight();

private:
    static constexpr int barHeight = 22;
    static constexpr int legendRow = 22;
    std::vector<Segment> m_segments;
    qint64 m_totalUs = -1;
    bool m_failedBeforeResponse = false;
};

} // namespace tessarly
