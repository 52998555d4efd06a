#include "historyview/HistoryChart.h"

#include "history/HistoryText.h"
#include "historyview/HistoryLook.h"
#include "views/Theme.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTimeAxis>
#include <QGraphicsEllipseItem>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessarly {

using historyview::localTime;
using historyview::pixelFont;

namespace {

/// Where the drawn line breaks: after each index whose next point lies further off than
/// `breakAfter` ms. Minutes or hours without a probe (Tessarly was not running, the link was
/// off) are no line at all; joined across, they read as measured.
std::vector<qsizetype> gapEnds(const QList<QPointF>& points, qreal breakAfter)
{
    // Enough segments for any real record; past that the rest is drawn joined.
    constexpr std::size_t maxSegments = 200;
    std::vector<qsizetype> ends;
    for (qsizetype i = 1; i < points.size() && ends.size() + 1 < maxSegments; ++i) {
        if (points.at(i).x() - points.at(i - 1).x() > breakAfter)
            ends.push_back(i);
    }
    ends.push_back(points.size());
    return ends;
}

/// Three times the usual step between drawn points, and never less than three `bucketMs`: a
/// link probed every five minutes has a point every fifth minute, and that is no gap.
qreal gapThreshold(const QList<QPointF>& points, qreal bucketMs)
{
    std::vector<qreal> steps;
    steps.reserve(std::size_t(std::max<qsizetype>(points.size() - 1, 0)));
    for (qsizetype i = 1; i < points.size(); ++i)
        steps.push_back(points.at(i).x() - points.at(i - 1).x());
    qreal usual = 0;
    if (!steps.empty()) {
        auto middle = steps.begin() + std::ptrdiff_t(steps.size() / 2);
        std::nth_element(steps.begin(), middle, steps.end());
        usual = *middle;
    }
    return 3 * std::max(usual, bucketMs);
}

QList<QPointF> slice(const QList<QPointF>& points, qsizetype from, qsizetype to)
{
    return points.mid(from, to - from);
}

} // namespace

HistoryChart::HistoryChart(QWidget* parent) : QChartView(parent)
{
    setObjectName(u"historyChart"_s);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setMinimumHeight(260);
    setBackgroundBrush(Qt::white);
    auto* c = new QChart;
    c->setBackgroundVisible(false);
    c->setPlotAreaBackgroundVisible(false);
    c->setMargins(QMargins(0, 4, 0, 0));
    c->layout()->setContentsMargins(0, 0, 0, 0);
    c->legend()->setAlignment(Qt::AlignBottom);
    c->legend()->setFont(pixelFont(12));
    c->legend()->setLabelColor(QColor::fromRgba(colors::grey700));
    setChart(c); // the view owns the chart

    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    m_readOut = new QLabel(viewport());
    m_readOut->setObjectName(u"chartReadOut"_s);
    m_readOut->setTextFormat(Qt::PlainText);
    m_readOut->setFont(pixelFont(12));
    m_readOut->setContentsMargins(8, 4, 8, 4);
    m_readOut->setAutoFillBackground(true);
    QPalette tip = m_readOut->palette();
    tip.setColor(QPalette::Window, QColor::fromRgba(colors::grey700));
    tip.setColor(QPalette::WindowText, Qt::white);
    m_readOut->setPalette(tip);
    // It sits under the pointer: it must not take the mouse from the chart.
    m_readOut->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_readOut->hide();
    m_guide = new QGraphicsLineItem;
    m_guide->setPen(QPen(QColor::fromRgba(colors::grey), 0, Qt::DashLine));
    m_guide->setZValue(100);
    m_dot = new QGraphicsEllipseItem(-4.5, -4.5, 9, 9);
    m_dot->setPen(QPen(Qt::white, 2));
    m_dot->setBrush(QColor::fromRgba(colors::primary));
    m_dot->setZValue(101);
    for (QGraphicsItem* item :
         {static_cast<QGraphicsItem*>(m_guide), static_cast<QGraphicsItem*>(m_dot)}) {
        item->hide();
        scene()->addItem(item); // the scene owns them
    }
}

bool HistoryChart::draw(HistoryRange range, const LinkHistory& history)
{
    QChart* c = chart();
    m_valueSeries = nullptr;
    m_marks.clear();
    c->removeAllSeries();
    for (QAbstractAxis* axis : c->axes()) {
        c->removeAxis(axis);
        delete axis;
    }

    const QColor primary = QColor::fromRgba(colors::primary);
    const QColor red = QColor::fromRgba(colors::red);
    QList<QPointF> line;
    QList<QPointF> low;
    QList<QPointF> high;
    QList<QPointF> failures;
    QList<QPointF> slow; ///< successful answers above the slow limit
    qreal top = 0;
    qint64 span = 0;
    const auto ms = [](qint64 us) { return qreal(us) / 1000.0; };

    if (range == HistoryRange::lastHour) {
        span = 3600;
        // The line follows the successful probes; a failure is a red point at its time.
        // A time-out would flatten every other probe into the axis, so the scale follows
        // the successes and a failure beyond it sits on the top edge.
        line.reserve(qsizetype(history.lastHour.size()));
        m_marks.reserve(history.lastHour.size());
        for (const HistoryProbe& p : history.lastHour) {
            const qreal x = qreal(p.startedAtUtc.toMSecsSinceEpoch());
            const qreal y = p.phases.totalUs >= 0 ? ms(p.phases.totalUs) : 0;
            if (p.ok) {
                line.append({x, y});
                top = std::max(top, y);
                if (isSlow(p))
                    slow.append({x, y});
            } else {
                failures.append({x, y});
            }
            QString readOut = probeReadOut(p);
            if (p.ok && isSlow(p))
                readOut += u", slow"_s;
            m_marks.push_back({x, y, !p.ok, readOut});
        }
        if (line.isEmpty()) {
            for (const QPointF& f : std::as_const(failures))
                top = std::max(top, f.y());
        }
        const qreal edge = std::max<qreal>(1, top * 1.1);
        for (QPointF& f : failures)
            f.setY(std::min(f.y(), edge));
        for (Mark& m : m_marks) {
            if (m.failed)
                m.y = std::min(m.y, edge);
        }
    } else {
        const bool byMinute = range == HistoryRange::last24Hours;
        span = byMinute ? 24 * 3600 : 30 * 24 * 3600;
        const std::vector<HistorySummary>& summaries =
            byMinute ? history.last24hByMinute : history.last30dByHour;
        line.reserve(qsizetype(summaries.size()));
        low.reserve(qsizetype(summaries.size()));
        high.reserve(qsizetype(summaries.size()));
        for (const HistorySummary& s : summaries) {
            const qreal x = qreal(s.startUtc.toMSecsSinceEpoch());
            // A period whose probes all failed before any response has no times.
            const bool timed = s.count > s.failures || s.maxUs > 0;
            if (timed) {
                line.append({x, ms(s.meanUs)});
                low.append({x, ms(s.minUs)});
                high.append({x, ms(s.maxUs)});
                top = std::max(top, ms(s.maxUs));
            }
            if (s.failures > 0)
                failures.append({x, timed ? ms(s.meanUs) : 0});
            m_marks.push_back(
                {x, timed ? ms(s.meanUs) : 0, s.failures > 0, summaryReadOut(s, byMinute)});
        }
    }

    auto* xAxis = new QDateTimeAxis;
    const QDateTime now =
        history.nowUtc.isValid() ? history.nowUtc : QDateTime::currentDateTimeUtc();
    xAxis->setRange(now.addSecs(-span).toLocalTime(), now.toLocalTime());
    xAxis->setFormat(range == HistoryRange::last30Days ? u"dd MMM"_s : u"HH:mm"_s);
    xAxis->setTickCount(range == HistoryRange::last30Days ? 7 : 7);
    auto* yAxis = new QValueAxis;
    yAxis->setRange(0, std::max<qreal>(1, top * 1.1));
    yAxis->applyNiceNumbers();
    yAxis->setLabelFormat(u"%.0f ms"_s);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(xAxis), static_cast<QAbstractAxis*>(yAxis)}) {
        axis->setLabelsFont(pixelFont(11));
        axis->setLabelsColor(QColor::fromRgba(colors::grey700));
        axis->setGridLineColor(QColor::fromRgba(colors::chartGridLine));
        axis->setLinePenColor(QColor::fromRgba(colors::panelOutline));
    }
    c->addAxis(xAxis, Qt::AlignBottom);
    c->addAxis(yAxis, Qt::AlignLeft);

    const auto attach = [&](QAbstractSeries* series) {
        c->addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    };
    const qreal bucketMs = range == HistoryRange::last30Days ? 3600'000 : 60'000;
    const std::vector<qsizetype> ends = gapEnds(line, gapThreshold(line, bucketMs));
    QColor fill = primary;
    fill.setAlpha(45);
    // A one-pixel cosmetic pen takes the painter's fast path: a wider one is stroked as a
    // polygon, which costs tens of milliseconds over a day of minutes.
    QPen pen(primary, 1);
    pen.setCosmetic(true);
    const QString lineName = range == HistoryRange::lastHour ? u"Response time"_s : u"Mean"_s;
    // One series a stretch without a gap; the legend names the first of each kind only.
    QList<QAbstractSeries*> unnamed;
    qsizetype from = 0;
    for (const qsizetype to : ends) {
        if (!high.isEmpty()) {
            auto* upper = new QLineSeries;
            upper->replace(slice(high, from, to));
            auto* lower = new QLineSeries;
            lower->replace(slice(low, from, to));
            auto* band = new QAreaSeries(upper, lower);
            band->setName(u"Min\u2013max"_s);
            band->setBrush(fill);
            band->setPen(Qt::NoPen);
            attach(band);
            if (from > 0)
                unnamed.push_back(band);
        }
        auto* mean = new QLineSeries;
        mean->setName(lineName);
        mean->setPen(pen);
        mean->replace(slice(line, from, to));
        // A stretch of one point has no line to draw: it shows as its point.
        mean->setPointsVisible(to - from == 1);
        attach(mean);
        if (from > 0)
            unnamed.push_back(mean);
        else
            m_valueSeries = mean;
        from = to;
    }
    for (QAbstractSeries* series : std::as_const(unnamed)) {
        for (QLegendMarker* marker : c->legend()->markers(series))
            marker->setVisible(false);
    }
    // The limit is drawn where the scale reaches it: a limit far above every answer would
    // flatten them into the axis.
    if (m_slowAboveMs && qreal(*m_slowAboveMs) <= yAxis->max()) {
        QColor amber = QColor::fromRgba(colors::amber800);
        auto* limit = new QLineSeries;
        limit->setName(u"Slow above %1 ms"_s.arg(*m_slowAboveMs));
        QPen dashed(amber, 1, Qt::DashLine);
        dashed.setCosmetic(true);
        limit->setPen(dashed);
        const qreal y = qreal(*m_slowAboveMs);
        limit->append(qreal(now.addSecs(-span).toMSecsSinceEpoch()), y);
        limit->append(qreal(now.toMSecsSinceEpoch()), y);
        attach(limit);
        if (!slow.isEmpty()) {
            auto* slowPoints = new QScatterSeries;
            slowPoints->setName(u"Slow"_s);
            slowPoints->setMarkerShape(QScatterSeries::MarkerShapeCircle);
            slowPoints->setMarkerSize(7);
            slowPoints->setColor(amber);
            slowPoints->setBorderColor(amber);
            slowPoints->replace(slow);
            attach(slowPoints);
        }
    }
    auto* failed = new QScatterSeries;
    failed->setName(u"Failures"_s);
    failed->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    failed->setMarkerSize(7);
    failed->setColor(red);
    failed->setBorderColor(red);
    failed->replace(failures);
    attach(failed);
    std::stable_sort(m_marks.begin(), m_marks.end(),
                     [](const Mark& a, const Mark& b) { return a.x < b.x; });
    // Drawn anew under a still pointer (the figures were read again): the read-out follows.
    if (m_pointer)
        showReadOut(*m_pointer);
    return !line.isEmpty() || !failures.isEmpty();
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event)
{
    QChartView::mouseMoveEvent(event);
    m_pointer = event->position().toPoint();
    showReadOut(*m_pointer);
}

bool HistoryChart::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        m_pointer.reset();
        hideReadOut();
    }
    return QChartView::viewportEvent(event);
}

void HistoryChart::resizeEvent(QResizeEvent* event)
{
    QChartView::resizeEvent(event);
    hideReadOut(); // the plot moved under the pointer; the next move shows it again
}

bool HistoryChart::isSlow(const HistoryProbe& p) const
{
    // In whole milliseconds, as the alerts and the card's tool tip take it: an answer of
    // 700.5 ms is not slow above 700 there, so it is not here either.
    return m_slowAboveMs && p.phases.totalUs >= 0 && p.phases.totalUs / 1000 > *m_slowAboveMs;
}

QString HistoryChart::probeReadOut(const HistoryProbe& p)
{
    QString text = localTime(p.startedAtUtc) + u"\n"_s;
    if (p.ok)
        return text + history::millisecondsText(p.phases.totalUs);
    text += u"Failed"_s;
    if (p.httpStatus > 0)
        text += u", HTTP "_s + QString::number(p.httpStatus);
    if (p.phases.totalUs >= 0)
        text += u", after "_s + history::millisecondsText(p.phases.totalUs);
    return text;
}

QString HistoryChart::summaryReadOut(const HistorySummary& s, bool minute)
{
    const QDateTime local = s.startUtc.toLocalTime();
    QString text = minute ? local.toString(u"yyyy-MM-dd HH:mm"_s)
                          : local.toString(u"yyyy-MM-dd HH:00"_s) + u" \u2013 "_s +
                                local.addSecs(3600).toString(u"HH:00"_s);
    text += u"\n"_s;
    if (s.timed > 0 || s.count > s.failures) {
        text += u"Mean "_s + history::millisecondsText(s.meanUs) + u" (min "_s +
                history::millisecondsText(s.minUs) + u", max "_s +
                history::millisecondsText(s.maxUs) + u")\n"_s;
    }
    text += s.failures > 0 ? u"%1 of %2 probes failed"_s.arg(s.failures).arg(s.count)
                           : (s.count == 1 ? u"1 probe"_s : u"%1 probes"_s.arg(s.count));
    return text;
}

void HistoryChart::hideReadOut()
{
    m_readOut->hide();
    m_guide->hide();
    m_dot->hide();
}

void HistoryChart::showReadOut(const QPoint& pos)
{
    const QPointF inChart = chart()->mapFromScene(mapToScene(pos));
    const QRectF plot = chart()->plotArea();
    if (!m_valueSeries || !plot.contains(inChart)) {
        hideReadOut();
        return;
    }
    const QPointF value = chart()->mapToValue(inChart, m_valueSeries);
    const Mark* nearest = nullptr;
    if (!m_marks.empty()) {
        auto it = std::lower_bound(m_marks.begin(), m_marks.end(), value.x(),
                                   [](const Mark& m, qreal x) { return m.x < x; });
        if (it == m_marks.end() ||
            (it != m_marks.begin() && value.x() - std::prev(it)->x < it->x - value.x()))
            --it;
        nearest = &*it;
    }
    QPointF at;
    if (nearest)
        at = chart()->mapToPosition(QPointF(nearest->x, nearest->y), m_valueSeries);
    // Far from anything drawn (a gap in the record): the time under the pointer alone.
    constexpr qreal reach = 24;
    if (!nearest || std::abs(at.x() - inChart.x()) > reach) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(value.x()), Qt::UTC);
        m_readOut->setText(localTime(time) + u"\nNo probe here"_s);
        m_guide->hide();
        m_dot->hide();
    } else {
        m_readOut->setText(nearest->text);
        const QPointF top = chart()->mapToScene(QPointF(at.x(), plot.top()));
        const QPointF bottom = chart()->mapToScene(QPointF(at.x(), plot.bottom()));
        m_guide->setLine(QLineF(top, bottom));
        m_guide->show();
        m_dot->setBrush(QColor::fromRgba(nearest->failed ? colors::red : colors::primary));
        m_dot->setPos(chart()->mapToScene(at));
        m_dot->show();
    }
    m_readOut->adjustSize();
    // Beside the pointer, turned to the other side where it would leave the chart.
    const QSize size = m_readOut->size();
    const QRect room = viewport()->rect();
    QPoint place = pos + QPoint(14, 14);
    if (place.x() + size.width() > room.right())
        place.setX(pos.x() - 14 - size.width());
    if (place.y() + size.height() > room.bottom())
        place.setY(pos.y() - 14 - size.height());
    place.setX(std::clamp(place.x(), 0, std::max(0, room.width() - size.width())));
    place.setY(std::clamp(place.y(), 0, std::max(0, room.height() - size.height())));
    m_readOut->move(place);
    m_readOut->show();
    m_readOut->raise();
}

} // namespace tessarly
