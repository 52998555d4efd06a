#include "HistoryView.h"

#include "history/CurlCommand.h"
#include "probe/ProbeOutcomes.h"
#include "views/ElidedLabel.h"
#include "views/LoadingWidget.h"
#include "views/LongText.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QAction>
#include <QAreaSeries>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGraphicsEllipseItem>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr std::array<QRgb, 5> phaseColors = {
    colors::teal400, colors::blue400, colors::deepPurple400, colors::orange400, colors::green400};

// Material Icons code points only this window uses.
constexpr char16_t iconCopy = 0xE14D;     // content_copy
constexpr char16_t iconDownload = 0xE2C4; // file_download

// A failure text can be 64 KiB; lists and banners show the start of a long one.
constexpr qsizetype listTextCharacters = 200;
constexpr qsizetype bannerCharacters = 600;

QFont pixelFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    return tessarly::pixelFont(QFont(), pixelSize, weight);
}

QLabel* textLabel(const QString& text, int pixelSize, QRgb color, QWidget* parent,
                  QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(palette);
    return label;
}

/// The start of a failure text on one line: an indented JSON body reads as "( "error": …".
QString oneLine(const QString& text)
{
    const QString line = text.left(listTextCharacters).simplified();
    return text.size() > listTextCharacters ? line + u'\u2026' : line;
}

QString localTime(const QDateTime& utc)
{
    return utc.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

/// A white panel with rounded corners and a soft outline, or a tinted one for a notice.
class Panel final : public QWidget
{
public:
    explicit Panel(QWidget* parent, QRgb fill = colors::panelFill,
                   QRgb outline = colors::panelOutline)
        : QWidget(parent), m_fill(QColor::fromRgba(fill)), m_outline(QColor::fromRgba(outline))
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_outline, 1));
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    QColor m_fill;
    QColor m_outline;
};

QVBoxLayout* panelLayout(Panel* panel)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(10);
    return layout;
}

} // namespace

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

    explicit PhaseBar(QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"phaseBar"_s);
        setFixedHeight(barHeight + 12 + legendRow);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    /// libcurl's times run from the start of the transfer to the end of each phase; the bar
    /// shows the length of each phase: name lookup, connect, TLS, first byte, the rest. A
    /// probe that failed before any response (a name that does not resolve, a refused
    /// connection, a certificate refused) has no phases to show: libcurl leaves the marks at
    /// 0 and the whole time would read as "Rest". It is one red bar, saying so.
    void setPhases(const PhaseTimes& phases, bool failed)
    {
        m_segments.clear();
        m_failedBeforeResponse = failed && phases.firstByteUs <= 0;
        if (m_failedBeforeResponse) {
            m_segments.push_back(
                {u"Failed before a response (no phase times)"_s, phases.totalUs, colors::red});
            m_totalUs = phases.totalUs;
            describe();
            fitHeight();
            update();
            return;
        }
        const std::array<std::pair<QString, qint64>, 5> marks = {{
            {u"Name lookup"_s, phases.nameLookupUs},
            {u"Connect"_s, phases.connectUs},
            // libcurl gives 0 for a plain HTTP transfer: no TLS phase at all.
            {u"TLS"_s, phases.tlsUs > 0 ? phases.tlsUs : -1},
            {u"First byte"_s, phases.firstByteUs},
            {u"Rest"_s, phases.totalUs},
        }};
        qint64 previous = 0;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const auto& [name, mark] = marks[i];
            Segment segment{name, -1, phaseColors[i]};
            if (mark >= 0) {
                segment.us = std::max<qint64>(0, mark - previous);
                previous = std::max(previous, mark);
            }
            m_segments.push_back(segment);
        }
        m_totalUs = phases.totalUs;
        describe();
        fitHeight();
        update();
    }

    const std::vector<Segment>& segments() const { return m_segments; }

    QSize sizeHint() const override { return {480, minimumHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bar(0, 0, width(), barHeight);
        QPainterPath rounded;
        rounded.addRoundedRect(bar, 5, 5);
        painter.fillPath(rounded, QColor::fromRgba(colors::ringGrey));

        qint64 sum = 0;
        for (const Segment& s : m_segments)
            sum += std::max<qint64>(0, s.us);
        if (m_failedBeforeResponse) {
            painter.fillPath(rounded, QColor::fromRgba(colors::red));
        } else if (sum > 0) {
            painter.save();
            painter.setClipPath(rounded);
            qreal x = 0;
            for (std::size_t i = 0; i < m_segments.size(); ++i) {
                if (m_segments[i].us <= 0)
                    continue;
                const qreal w = bar.width() * qreal(m_segments[i].us) / qreal(sum);
                painter.fillRect(QRectF(x, 0, w + 0.5, barHeight),
                                 QColor::fromRgba(m_segments[i].color));
                x += w;
            }
            painter.restore();
        }

        // The legend: a swatch, the phase's name and its length, wrapping where it must.
        painter.setFont(legendFont());
        const QFontMetrics metrics(painter.font());
        const std::vector<QPointF> places = legendPlaces(width());
        for (std::size_t i = 0; i < m_segments.size(); ++i) {
            const Segment& s = m_segments[i];
            const QString label = s.name + u"  "_s;
            const qreal x = places[i].x();
            const qreal y = places[i].y();
            painter.setPen(Qt::NoPen);
            painter.setBrush(s.us < 0 && !m_failedBeforeResponse
                                 ? QColor::fromRgba(colors::ringGrey)
                                 : QColor::fromRgba(s.color));
            painter.drawRoundedRect(QRectF(x, y + (legendRow - 12) / 2.0 - 2, 12, 12), 3, 3);
            const QRectF text(x + 18, y - 2, legendWidth(metrics, s), legendRow);
            painter.setPen(QColor::fromRgba(colors::grey700));
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
            painter.setPen(QColor::fromRgba(colors::grey900));
            painter.drawText(text.adjusted(metrics.horizontalAdvance(label), 0, 0, 0),
                             Qt::AlignLeft | Qt::AlignVCenter, legendFigure(s));
        }
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        fitHeight();
    }

private:
    /// The legend as text, for screen readers (and for whoever checks what the bar says).
    void describe()
    {
        QStringList lines;
        for (const Segment& s : m_segments)
            lines << s.name + u": "_s + legendFigure(s);
        setAccessibleDescription(lines.join(u"; "_s));
    }
    static QFont legendFont() { return pixelFont(13); }
    static QString legendFigure(const Segment& s)
    {
        return s.us < 0 ? u"\u2014"_s : HistoryView::millisecondsText(s.us);
    }
    static qreal legendWidth(const QFontMetrics& metrics, const Segment& s)
    {
        return 18 + metrics.horizontalAdvance(s.name + u"  "_s + legendFigure(s)) + 22;
    }
    /// Where each legend entry starts at `width`, wrapping to further rows.
    std::vector<QPointF> legendPlaces(int width) const
    {
        const QFontMetrics metrics(legendFont());
        std::vector<QPointF> places;
        qreal x = 0;
        qreal y = barHeight + 12;
        for (const Segment& s : m_segments) {
            const qreal w = legendWidth(metrics, s);
            if (x > 0 && x + w > width) {
                x = 0;
                y += legendRow;
            }
            places.emplace_back(x, y);
            x += w;
        }
        return places;
    }
    /// As tall as the bar and the legend's rows at the current width.
    void fitHeight()
    {
        const std::vector<QPointF> places = legendPlaces(std::max(width(), 200));
        const int rows =
            places.empty() ? 1 : int((places.back().y() - barHeight - 12) / legendRow) + 1;
        const int height = barHeight + 12 + rows * legendRow;
        if (height != minimumHeight() || height != maximumHeight())
            setFixedHeight(height);
    }

private:
    static constexpr int barHeight = 22;
    static constexpr int legendRow = 22;
    std::vector<Segment> m_segments;
    qint64 m_totalUs = -1;
    bool m_failedBeforeResponse = false;
};

/// The response-time chart: the last hour probe by probe, or per-minute or per-hour summaries
/// as a mean line over a min-max band; failures as red points. Under the pointer a read-out
/// follows the mouse: the time and figures of the nearest probe or period, marked on the chart.
class HistoryChart final : public QChartView
{
public:
    explicit HistoryChart(QWidget* parent) : QChartView(parent)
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

    /// Draws `range` of `history`; returns whether any point was drawn.
    bool draw(HistoryView::Range range, const LinkHistory& history)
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
        qreal top = 0;
        qint64 span = 0;
        const auto ms = [](qint64 us) { return qreal(us) / 1000.0; };

        if (range == HistoryView::Range::lastHour) {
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
                } else {
                    failures.append({x, y});
                }
                m_marks.push_back({x, y, !p.ok, probeReadOut(p)});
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
            const bool byMinute = range == HistoryView::Range::last24Hours;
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
        xAxis->setFormat(range == HistoryView::Range::last30Days ? u"dd MMM"_s : u"HH:mm"_s);
        xAxis->setTickCount(range == HistoryView::Range::last30Days ? 7 : 7);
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
        if (!high.isEmpty()) {
            auto* upper = new QLineSeries;
            upper->replace(high);
            auto* lower = new QLineSeries;
            lower->replace(low);
            auto* band = new QAreaSeries(upper, lower);
            band->setName(u"Min\u2013max"_s);
            QColor fill = primary;
            fill.setAlpha(45);
            band->setBrush(fill);
            band->setPen(Qt::NoPen);
            attach(band);
        }
        auto* mean = new QLineSeries;
        mean->setName(range == HistoryView::Range::lastHour ? u"Response time"_s : u"Mean"_s);
        // A one-pixel cosmetic pen takes the painter's fast path: a wider one is stroked as a
        // polygon, which costs tens of milliseconds over a day of minutes.
        QPen pen(primary, 1);
        pen.setCosmetic(true);
        mean->setPen(pen);
        mean->replace(line);
        attach(mean);
        m_valueSeries = mean;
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

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        QChartView::mouseMoveEvent(event);
        m_pointer = event->position().toPoint();
        showReadOut(*m_pointer);
    }

    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Leave) {
            m_pointer.reset();
            hideReadOut();
        }
        return QChartView::viewportEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QChartView::resizeEvent(event);
        hideReadOut(); // the plot moved under the pointer; the next move shows it again
    }

private:
    /// One probe or period the read-out can name: where it is drawn and what it says.
    struct Mark
    {
        qreal x = 0; ///< ms since the epoch
        qreal y = 0; ///< ms of response time, as drawn
        bool failed = false;
        QString text;
    };

    static QString probeReadOut(const HistoryProbe& p)
    {
        QString text = localTime(p.startedAtUtc) + u"\n"_s;
        if (p.ok)
            return text + HistoryView::millisecondsText(p.phases.totalUs);
        text += u"Failed"_s;
        if (p.httpStatus > 0)
            text += u", HTTP "_s + QString::number(p.httpStatus);
        if (p.phases.totalUs >= 0)
            text += u", after "_s + HistoryView::millisecondsText(p.phases.totalUs);
        return text;
    }

    static QString summaryReadOut(const HistorySummary& s, bool minute)
    {
        const QDateTime local = s.startUtc.toLocalTime();
        QString text = minute ? local.toString(u"yyyy-MM-dd HH:mm"_s)
                              : local.toString(u"yyyy-MM-dd HH:00"_s) + u" \u2013 "_s +
                                    local.addSecs(3600).toString(u"HH:00"_s);
        text += u"\n"_s;
        if (s.timed > 0 || s.count > s.failures) {
            text += u"Mean "_s + HistoryView::millisecondsText(s.meanUs) + u" (min "_s +
                    HistoryView::millisecondsText(s.minUs) + u", max "_s +
                    HistoryView::millisecondsText(s.maxUs) + u")\n"_s;
        }
        text += s.failures > 0 ? u"%1 of %2 probes failed"_s.arg(s.failures).arg(s.count)
                               : (s.count == 1 ? u"1 probe"_s : u"%1 probes"_s.arg(s.count));
        return text;
    }

    void hideReadOut()
    {
        m_readOut->hide();
        m_guide->hide();
        m_dot->hide();
    }

    /// The read-out for the pointer at `pos` (viewport coordinates): the nearest probe or
    /// period in time, or only the time where nothing was drawn near it.
    void showReadOut(const QPoint& pos)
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

    QLineSeries* m_valueSeries = nullptr; ///< maps between the viewport and the values
    std::vector<Mark> m_marks;            ///< by time
    std::optional<QPoint> m_pointer;
    QLabel* m_readOut = nullptr;
    QGraphicsLineItem* m_guide = nullptr;
    QGraphicsEllipseItem* m_dot = nullptr;
};

HistoryView::HistoryView(const ApiData& link, const HistorySource* source, QWidget* parent)
    : QWidget(parent, Qt::Window), m_link(link), m_source(source)
{
    setObjectName(u"historyView"_s);
    const QString name = link.nama.value_or(QString());
    const QString shownName = name.isEmpty() ? link.url.value_or(QString()) : name;
    setWindowTitle(u"History \u2014 "_s +
                   elidedLine(QFontMetrics(font()), shownName, Qt::ElideRight, 600));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::palette::window));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: the link's name and address, and the two actions.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(28, 20, 24, 8);
    headerRow->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new ElidedLabel(shownName, header);
    title->setObjectName(u"historyTitle"_s);
    title->setFont(pixelFont(20, QFont::DemiBold));
    title->setColor(QColor::fromRgba(colors::grey900));
    auto* address = new ElidedLabel(link.url.value_or(QString()), header);
    address->setObjectName(u"historyAddress"_s);
    address->setFont(pixelFont(13));
    address->setColor(QColor::fromRgba(colors::grey700));
    titles->addWidget(title);
    titles->addWidget(address);
    m_checksInfo = new QLabel(header);
    m_checksInfo->setObjectName(u"historyChecksInfo"_s);
    m_checksInfo->setTextFormat(Qt::PlainText);
    m_checksInfo->setWordWrap(true);
    m_checksInfo->setFont(pixelFont(13));
    m_checksInfo->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey700)));
    m_checksInfo->hide();
    titles->addWidget(m_checksInfo);
    headerRow->addLayout(titles, 1);

    const auto actionButton = [header](const QString& objectName, const QString& text,
                                       char16_t icon) {
        auto* button = new QToolButton(header);
        button->setObjectName(objectName);
        button->setText(text);
        button->setIcon(materialIcon(icon, QColor::fromRgba(colors::primary), 20));
        button->setIconSize({20, 20});
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFont(pixelFont(14, QFont::Medium));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, QColor::fromRgba(colors::primary));
        button->setPalette(p);
        return button;
    };
    m_copyCurl = actionButton(u"copyCurlButton"_s, u"Copy as curl"_s, iconCopy);
    m_exportCsv = actionButton(u"exportCsvButton"_s, u"Export CSV\u2026"_s, iconDownload);
    m_exportCsv->setEnabled(false); // until the record has arrived
    connect(m_copyCurl, &QToolButton::clicked, this, &HistoryView::copyCurl);
    connect(m_exportCsv, &QToolButton::clicked, this, &HistoryView::exportCsv);
    if (!history::curlCommand(link)) {
        m_copyCurl->setEnabled(false);
        m_copyCurl->setToolTip(u"This address holds a NUL character, which no command line "
                               "can carry."_s);
    }
    headerRow->addWidget(m_copyCurl, 0, Qt::AlignTop);
    headerRow->addWidget(m_exportCsv, 0, Qt::AlignTop);
    outer->addWidget(header);

    m_message = new ElidedLabel(QString(), this);
    m_message->setObjectName(u"historyMessage"_s);
    m_message->setFont(pixelFont(13));
    m_message->setContentsMargins(28, 0, 24, 4);
    m_message->hide();
    outer->addWidget(m_message);

    // Why the history is not (fully) kept, above the figures.
    auto* reasonPanel = new Panel(this, colors::warningFill, colors::warningOutline);
    reasonPanel->setObjectName(u"unavailablePanel"_s);
    auto* reasonRow = new QHBoxLayout(reasonPanel);
    reasonRow->setContentsMargins(14, 10, 14, 10);
    reasonRow->setSpacing(10);
    auto* reasonIcon = new QLabel(reasonPanel);
    reasonIcon->setPixmap(
        materialIcon(icons::warning, QColor::fromRgba(colors::orange600), 20).pixmap(20, 20));
    reasonRow->addWidget(reasonIcon, 0, Qt::AlignTop);
    m_reason = textLabel(QString(), 13, colors::warningText, reasonPanel);
    m_reason->setObjectName(u"unavailableReason"_s);
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reasonRow->addWidget(m_reason, 1);
    auto* reasonHolder = new QWidget(this);
    auto* reasonMargins = new QVBoxLayout(reasonHolder);
    reasonMargins->setContentsMargins(24, 4, 24, 4);
    reasonMargins->addWidget(reasonPanel);
    reasonHolder->hide();
    reasonHolder->setObjectName(u"unavailableHolder"_s);
    outer->addWidget(reasonHolder);

    // The figures, or the loading box while they are read.
    auto* body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    outer->addWidget(body, 1);

    m_loadingView = new QWidget(body);
    m_loadingView->setObjectName(u"historyLoading"_s);
    auto* loadingCentre = new QVBoxLayout(m_loadingView);
    loadingCentre->addWidget(new LoadingWidget(u"Memuat..."_s, m_loadingView), 0, Qt::AlignCenter);
    m_stack->addWidget(m_loadingView);

    auto* scroll = new QScrollArea(body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(u"historyContent"_s);
    m_content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(14);
    scroll->setWidget(m_content);
    m_stack->addWidget(scroll);

    // Uptime: three figures side by side.
    auto* uptimeRow = new QHBoxLayout;
    uptimeRow->setSpacing(14);
    const auto uptimePanel = [this, uptimeRow](const QString& period, const QString& objectName) {
        auto* panel = new Panel(m_content);
        QVBoxLayout* layout = panelLayout(panel);
        layout->setSpacing(2);
        layout->addWidget(textLabel(u"Uptime, last "_s + period, 13, colors::grey700, panel));
        QLabel* figure = textLabel(u"\u2014"_s, 28, colors::grey900, panel, QFont::DemiBold);
        figure->setObjectName(objectName);
        layout->addWidget(figure);
        uptimeRow->addWidget(panel, 1);
        return figure;
    };
    m_uptime24h = uptimePanel(u"24 hours"_s, u"uptime24h"_s);
    m_uptime7d = uptimePanel(u"7 days"_s, u"uptime7d"_s);
    m_uptime30d = uptimePanel(u"30 days"_s, u"uptime30d"_s);
    column->addLayout(uptimeRow);

    // Response times with the range switch.
    {
        auto* panel = new Panel(m_content);
        QVBoxLayout* layout = panelLayout(panel);
        auto* top = new QHBoxLayout;
        top->addWidget(textLabel(u"Response time"_s, 15, colors::grey900, panel, QFont::DemiBold),
                       1);
        m_rangeButtons = new QButtonGroup(this);
        const std::array<std::tuple<Range, QString, QString>, 3> ranges = {{
            {Range::lastHour, u"1 hour"_s, u"rangeHour"_s},
            {Range::last24Hours, u"24 hours"_s, u"rangeDay"_s},
            {Range::last30Days, u"30 days"_s, u"rangeMonth"_s},
        }};
        for (const auto& [range, text, objectName] : ranges) {
            auto* button = new QToolButton(panel);
            button->setObjectName(objectName);
            button->setText(text);
            button->setCheckable(true);
            button->setChecked(range == m_range);
            button->setAutoRaise(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setFont(pixelFont(13, QFont::Medium));
            QPalette p = button->palette();
            p.setColor(QPalette::ButtonText, QColor::fromRgba(colors::grey700));
            p.setColor(QPalette::Button, QColor::fromRgba(colors::blue50));
            button->setPalette(p);
            m_rangeButtons->addButton(button, int(range));
            top->addWidget(button);
        }
        connect(m_rangeButtons, &QButtonGroup::idClicked, this, [this](int id) {
            m_rangeChosen = true;
            setRange(Range(id));
        });
        layout->addLayout(top);
        m_chart = new HistoryChart(panel);
        layout->addWidget(m_chart);
        m_chartEmpty = textLabel(u"No probe in this period."_s, 13, colors::grey, panel);
        m_chartEmpty->setObjectName(u"chartEmpty"_s);
        m_chartEmpty->setAlignment(Qt::AlignCenter);
        m_chartEmpty->hide();
        layout->addWidget(m_chartEmpty);
        column->addWidget(panel);
    }

    // The last probe's phases.
    {
        auto* panel = new Panel(m_content);
        QVBoxLayout* layout = panelLayout(panel);
        auto* top = new QHBoxLayout;
        top->addWidget(textLabel(u"Last probe"_s, 15, colors::grey900, panel, QFont::DemiBold));
        m_lastProbeSummary = textLabel(QString(), 13, colors::grey700, panel);
        m_lastProbeSummary->setObjectName(u"lastProbeSummary"_s);
        top->addWidget(m_lastProbeSummary, 1, Qt::AlignRight | Qt::AlignVCenter);
        layout->addLayout(top);
        m_phaseBar = new PhaseBar(panel);
        layout->addWidget(m_phaseBar);
        column->addWidget(panel);
    }

    // Incidents: the list, and the selected one's first failure text in full.
    {
        auto* panel = new Panel(m_content);
        QVBoxLayout* layout = panelLayout(panel);
        layout->addWidget(textLabel(u"Incidents"_s, 15, colors::grey900, panel, QFont::DemiBold));
        m_noIncidents = textLabel(u"No confirmed down period."_s, 13, colors::grey, panel);
        m_noIncidents->setObjectName(u"noIncidents"_s);
        layout->addWidget(m_noIncidents);
        m_incidents = new QTreeWidget(panel);
        m_incidents->setObjectName(u"incidentList"_s);
        m_incidents->setColumnCount(4);
        m_incidents->setHeaderLabels({u"Start"_s, u"End"_s, u"Duration"_s, u"First failure"_s});
        m_incidents->setRootIsDecorated(false);
        m_incidents->setUniformRowHeights(true);
        m_incidents->setAllColumnsShowFocus(true);
        m_incidents->setSelectionMode(QAbstractItemView::SingleSelection);
        m_incidents->setTextElideMode(Qt::ElideRight);
        m_incidents->header()->setStretchLastSection(true);
        m_incidents->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        m_incidents->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        m_incidents->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        layout->addWidget(m_incidents);
        m_incidentText = new QPlainTextEdit(panel);
        m_incidentText->setObjectName(u"incidentText"_s);
        m_incidentText->setReadOnly(true);
        m_incidentText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                Qt::TextSelectableByKeyboard);
        m_incidentText->setPlaceholderText(u"Select an incident to read its first failure."_s);
        m_incidentText->setMinimumHeight(120);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        m_incidentText->setFont(mono);
        layout->addWidget(m_incidentText);
        connect(m_incidents, &QTreeWidget::itemSelectionChanged, this,
                &HistoryView::showIncidentText);
        column->addWidget(panel);
    }
    column->addStretch(1);

    // Esc and Ctrl+W (and the platform's own Close keys) close the window.
    auto* closeAction = new QAction(u"Close"_s, this);
    QList<QKeySequence> closeKeys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!closeKeys.contains(key))
            closeKeys.append(key);
    }
    closeAction->setShortcuts(closeKeys);
    closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    m_refresh = new QTimer(this);
    m_refresh->setSingleShot(true);
    connect(m_refresh, &QTimer::timeout, this, &HistoryView::reload);

    fitToScreen(parent ? parent->screen() : QGuiApplication::primaryScreen());
    if (!m_source) {
        showLoadFailure(u"The history is not kept in this session, so there is nothing to "
                        "show yet."_s);
    } else if (!m_link.id) {
        showLoadFailure(u"This link is not saved yet, so it has no history."_s);
    } else {
        m_loading = true;
        m_stack->setCurrentWidget(m_loadingView);
        load();
    }
}

HistoryView::~HistoryView() = default;

void HistoryView::fitToScreen(const QScreen* screen)
{
    const QSize wanted(980, 900);
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect available = screen->availableGeometry();
    // The window manager's frame is not known before the window is shown; the main window's,
    // already shown, is the same frame.
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const bool overShown = over && over->isVisible();
    QMargins frame;
    if (overShown && over->frameGeometry().contains(over->geometry())) {
        const QRect inner = over->geometry();
        const QRect outer = over->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // What does not fit scrolls: the page under the header is a scroll area.
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(320, 240));
    resize(size);
    // Over the main window where it is on this screen, else in the middle of the screen.
    QRect outer(QPoint(0, 0), size.grownBy(frame));
    outer.moveCenter(overShown && available.intersects(over->frameGeometry())
                         ? over->frameGeometry().center()
                         : available.center());
    // Wholly on the screen, the title bar first where the window is taller than the room.
    outer.moveLeft(
        std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width())));
    outer.moveTop(
        std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height())));
    move(outer.topLeft());
}

void HistoryView::follow(ProbeOutcomes& outcomes)
{
    connect(&outcomes, &ProbeOutcomes::outcomeShown, this, &HistoryView::outcomeArrived);
}

bool HistoryView::refreshPending() const
{
    return m_refresh->isActive() || m_stale;
}

void HistoryView::outcomeArrived(const ProbeOutcome& outcome)
{
    if (!m_link.id || outcome.linkId != *m_link.id)
        return;
    scheduleRefresh();
}

void HistoryView::scheduleRefresh()
{
    if (!m_source || !m_link.id)
        return;
    // One read at a time: an outcome during a read has the next one follow it.
    if (m_loading) {
        m_stale = true;
        return;
    }
    if (m_refresh->isActive())
        return; // the read already waiting takes this outcome in too
    const auto since = m_readStarted.isValid() ? std::chrono::milliseconds(m_readStarted.elapsed())
                                               : refreshInterval;
    m_refresh->start(std::max(std::chrono::milliseconds(0), refreshInterval - since));
}

void HistoryView::reload()
{
    if (m_loading || !m_source || !m_link.id)
        return;
    m_loading = true;
    m_refresh->stop(); // this read takes in what the waiting one would have
    load();
}

void HistoryView::load()
{
    m_readStarted.start();
    m_stale = false;
    // The read starts at once and runs while the window is shown. Its result is bound to
    // the view through a watcher it owns (a view closed before the figures arrive never hears
    // of them) and always comes on a later turn of the loop: a source that answers at once
    // would otherwise answer inside the constructor, before the opener could connect to
    // loaded(). (A continuation with the view as context, then(this, ...), crashed the window
    // on Qt 6.4 once it read every second: its promise was already spent when it ran.)
    auto* watcher = new QFutureWatcher<LinkHistory>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        take(watcher->future());
    });
    watcher->setFuture(m_source->linkHistory(*m_link.id));
}

void HistoryView::take(QFuture<LinkHistory> done)
{
    try {
        if (done.resultCount() == 0)
            showLoadFailure(u"The history could not be read."_s);
        else
            showHistory(done.takeResult());
    } catch (const std::exception& e) {
        showLoadFailure(u"The history could not be read: "_s + QString::fromUtf8(e.what()));
    } catch (...) {
        showLoadFailure(u"The history could not be read."_s);
    }
    if (m_stale) {
        m_stale = false;
        scheduleRefresh();
    }
}

void HistoryView::showLoadFailure(const QString& reason)
{
    m_loading = false;
    LinkHistory empty;
    empty.linkId = m_link.id.value_or(0);
    empty.nowUtc = QDateTime::currentDateTimeUtc();
    empty.unavailableReason = reason;
    showHistory(std::move(empty));
    m_exportCsv->setEnabled(false);
}

void HistoryView::showHistory(LinkHistory&& figures)
{
    m_loading = false;
    m_history = std::move(figures);
    const LinkHistory& history = *m_history;
    showReason(history.recordingOff
                   ? u"History recording is off, so nothing of this link's checks is kept. "
                     u"Turn on \u201cRecord history\u201d in Settings (Ctrl+,) to record "
                     u"from now on."_s
                   : history.unavailableReason);
    m_uptime24h->setText(uptimeText(history.uptime24h));
    m_uptime7d->setText(uptimeText(history.uptime7d));
    m_uptime30d->setText(uptimeText(history.uptime30d));
    for (QLabel* figure : {m_uptime24h, m_uptime7d, m_uptime30d}) {
        QPalette p = figure->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(colors::grey900));
        figure->setPalette(p);
    }
    const auto tint = [](QLabel* figure, std::optional<double> uptime) {
        if (!uptime)
            return;
        QPalette p = figure->palette();
        p.setColor(QPalette::WindowText,
                   QColor::fromRgba(*uptime >= 0.99 ? colors::green : colors::red));
        figure->setPalette(p);
    };
    tint(m_uptime24h, history.uptime24h);
    tint(m_uptime7d, history.uptime7d);
    tint(m_uptime30d, history.uptime30d);
    // A link added a few minutes ago would be a sliver at the right edge of a day: its
    // history opens on the hour, probe by probe, until the user picks a range.
    if (!m_rangeChosen) {
        const Range fitting = youngerThanAnHour(history) ? Range::lastHour : Range::last24Hours;
        m_range = fitting;
        if (QAbstractButton* button = m_rangeButtons->button(int(fitting)))
            button->setChecked(true);
    }
    showChart();
    showLastProbe();
    showIncidents();
    m_exportCsv->setEnabled(!m_exporting && !history.recordingOff);
    m_stack->setCurrentIndex(1);
    Q_EMIT loaded();
}

bool HistoryView::youngerThanAnHour(const LinkHistory& history)
{
    if (history.lastHour.empty())
        return false;
    const QDateTime hourAgo = history.nowUtc.addSecs(-3600);
    if (!history.last24hByMinute.empty() && history.last24hByMinute.front().startUtc < hourAgo)
        return false;
    // An hour's summary starts at the top of its hour, up to an hour before its first probe.
    return history.last30dByHour.empty() ||
           history.last30dByHour.front().startUtc >= hourAgo.addSecs(-3600);
}

void HistoryView::showReason(const QString& reason)
{
    QWidget* holder = findChild<QWidget*>(u"unavailableHolder"_s);
    if (reason.isEmpty()) {
        holder->hide();
        return;
    }
    // A reason quotes a path or a system message; a very long one shows its start here and
    // the rest in the tool tip, so the word-wrapped label never lays out a huge text.
    const bool cut = reason.size() > bannerCharacters;
    m_reason->setText(cut ? reason.left(bannerCharacters) + u'\u2026' : reason);
    m_reason->setToolTip(cut ? wrappedToolTip(reason) : QString());
    holder->show();
}

void HistoryView::showMessage(const QString& text, bool error)
{
    m_message->setText(text);
    m_message->setColor(QColor::fromRgba(error ? colors::red : colors::green));
    m_message->setVisible(!text.isEmpty());
}

void HistoryView::setRange(Range range)
{
    m_range = range;
    if (QAbstractButton* button = m_rangeButtons->button(int(range)))
        button->setChecked(true);
    showChart();
}

void HistoryView::showChart()
{
    if (!m_history)
        return;
    const bool drawn = m_chart->draw(m_range, *m_history);
    m_chartEmpty->setVisible(!drawn);
}

void HistoryView::showLastProbe()
{
    const std::optional<HistoryProbe>& last = m_history->lastProbe;
    if (!last) {
        m_lastProbeSummary->setText(u"No probe recorded yet."_s);
        m_phaseBar->setPhases({}, false);
        return;
    }
    QStringList parts;
    parts << localTime(last->startedAtUtc);
    if (last->httpStatus > 0)
        parts << u"HTTP "_s + QString::number(last->httpStatus);
    parts << (last->ok ? u"succeeded"_s : u"failed"_s);
    if (last->phases.totalUs >= 0)
        parts << millisecondsText(last->phases.totalUs);
    if (last->bodyBytes >= 0)
        parts << QLocale().toString(last->bodyBytes) + u" bytes"_s;
    m_lastProbeSummary->setText(parts.join(u"  \u00B7  "_s));
    m_phaseBar->setPhases(last->phases, !last->ok);
}

void HistoryView::showIncidents()
{
    // Read again while open: the incident the user is reading stays selected, and its text
    // (and where it is scrolled to) stays as it is.
    QDateTime selectedStart;
    if (const QList<QTreeWidgetItem*> selected = m_incidents->selectedItems(); !selected.isEmpty())
        selectedStart = selected.first()->data(0, Qt::UserRole + 1).toDateTime();
    {
        const QSignalBlocker quiet(m_incidents);
        m_incidents->clear();
    }
    const std::vector<HistoryIncident>& incidents = m_history->incidents;
    m_noIncidents->setVisible(incidents.empty());
    m_incidents->setVisible(!incidents.empty());
    m_incidentText->setVisible(!incidents.empty());
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(incidents.size()));
    for (std::size_t i = 0; i < incidents.size(); ++i) {
        const HistoryIncident& incident = incidents[i];
        const bool ongoing = !incident.endUtc.isValid();
        const QDateTime end = ongoing ? m_history->nowUtc : incident.endUtc;
        auto* item = new QTreeWidgetItem;
        item->setText(0, localTime(incident.startUtc));
        item->setText(1, ongoing ? u"ongoing"_s : localTime(incident.endUtc));
        item->setText(2, durationText(incident.startUtc.secsTo(end)));
        item->setText(3, oneLine(incident.firstFailureText));
        item->setData(0, Qt::UserRole, qulonglong(i));
        item->setData(0, Qt::UserRole + 1, incident.startUtc);
        if (ongoing)
            item->setForeground(1, QColor::fromRgba(colors::red));
        items.append(item);
    }
    m_incidents->addTopLevelItems(items);
    QTreeWidgetItem* reselect = nullptr;
    for (QTreeWidgetItem* item : std::as_const(items)) {
        if (selectedStart.isValid() &&
            item->data(0, Qt::UserRole + 1).toDateTime() == selectedStart)
            reselect = item;
    }
    if (reselect)
        m_incidents->setCurrentItem(reselect); // shows its text, unless it is shown already
    else
        m_incidentText->clear();
    // As tall as its rows, up to six; a longer list scrolls.
    const int rowHeight = std::max(m_incidents->sizeHintForRow(0), 18);
    const int rows = std::clamp(int(items.size()), 1, 6);
    m_incidents->setFixedHeight(m_incidents->header()->sizeHint().height() + rows * rowHeight +
                                2 * m_incidents->frameWidth() + 4);
}

void HistoryView::showIncidentText()
{
    const QList<QTreeWidgetItem*> selected = m_incidents->selectedItems();
    if (selected.isEmpty() || !m_history) {
        m_incidentText->clear();
        return;
    }
    const std::size_t index = selected.first()->data(0, Qt::UserRole).toULongLong();
    if (index < m_history->incidents.size() &&
        m_incidentText->toPlainText() != m_history->incidents[index].firstFailureText)
        m_incidentText->setPlainText(m_history->incidents[index].firstFailureText);
}

void HistoryView::setChecksInfo(const QString& text)
{
    m_checksInfo->setText(text);
    m_checksInfo->setVisible(!text.isEmpty());
}

void HistoryView::setCurlHeaders(const QList<QPair<QString, QString>>& headers,
                                 const QList<QPair<QString, QString>>& revealed)
{
    m_curlHeaders = headers;
    m_curlRevealed = revealed;
    if (revealed.isEmpty() || revealed == headers || m_copyCurl->menu())
        return;
    auto* menu = new QMenu(m_copyCurl);
    QAction* reveal = menu->addAction(u"Copy with the secrets shown"_s);
    reveal->setObjectName(u"copyCurlRevealAction"_s);
    connect(reveal, &QAction::triggered, this, [this] {
        copyCurlWith(m_curlRevealed);
        showMessage(u"The curl command is on the clipboard, with the secrets in it."_s, false);
    });
    m_copyCurl->setMenu(menu);
    m_copyCurl->setPopupMode(QToolButton::MenuButtonPopup);
}

void HistoryView::copyCurl()
{
    copyCurlWith(m_curlHeaders);
    showMessage(u"The curl command is on the clipboard."_s, false);
}

void HistoryView::copyCurlWith(const QList<QPair<QString, QString>>& curlHeaders)
{
    std::optional<QString> command = history::curlCommand(m_link);
    if (!command)
        return;
    // The link's own headers go before the address, each one quoted word.
    QString headers;
    for (const auto& [name, value] : curlHeaders) {
        const QString line =
            value.isEmpty() ? QString(name + u';') : QString(name + u": "_s + value);
        const auto quoted = history::nativeShell() == history::Shell::PowerShell
                                ? history::powerShellQuote(line)
                                : history::shellQuote(line);
        if (quoted)
            headers += u" -H "_s + *quoted;
    }
    if (const qsizetype at = command->lastIndexOf(u" --url "_s); at >= 0 && !headers.isEmpty())
        command->insert(at, headers);
    // A link's own Accept goes out in place of ours, as the probe sends it.
    for (const auto& header : curlHeaders) {
        if (header.first.compare(u"accept"_s, Qt::CaseInsensitive) == 0) {
            command->replace(u" -H 'Accept: */*'"_s, QString());
            break;
        }
    }
    QGuiApplication::clipboard()->setText(*command);
}

void HistoryView::exportCsv()
{
    if (!m_history || m_exporting)
        return;
    QString base = m_link.nama.value_or(QString()).left(60);
    // A file name from the link's name, without characters that a file system refuses.
    static const QRegularExpression unsafe(u"[^A-Za-z0-9._ -]+"_s);
    base.replace(unsafe, u"_"_s);
    base = base.trimmed();
    if (base.isEmpty())
        base = u"link"_s;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    auto* dialog = new QFileDialog(this, u"Export CSV"_s, folder + u'/' + base + u"-history.csv"_s,
                                   u"CSV files (*.csv);;All files (*)"_s);
    dialog->setObjectName(u"exportDialog"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(u"csv"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &HistoryView::exportCsvTo);
    dialog->open();
}

void HistoryView::exportCsvTo(const QString& path)
{
    if (!m_history || m_exporting || path.isEmpty() || !m_source || !m_link.id)
        return;
    m_exporting = true;
    m_exportCsv->setEnabled(false);
    showMessage(u"Writing "_s + path + u"\u2026"_s, false);
    // The source reads the link's whole record and writes it off the user-interface thread;
    // the view only hears how it went.
    const auto finish = [this, path](const QString& error) {
        m_exporting = false;
        m_exportCsv->setEnabled(m_history.has_value());
        if (error.isEmpty())
            showMessage(u"Saved to "_s + path, false);
        else
            showMessage(u"Not saved. "_s + error, true);
        Q_EMIT exportFinished(error);
    };
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [finish, watcher] {
        watcher->deleteLater();
        const QFuture<QString> done = watcher->future();
        if (done.isCanceled() && done.resultCount() == 0)
            finish(u"The export was stopped."_s);
        else
            finish(done.resultCount() > 0 ? done.result() : u"The export did not finish."_s);
    });
    watcher->setFuture(m_source->exportCsv(*m_link.id, path));
}

QString HistoryView::uptimeText(std::optional<double> uptime)
{
    if (!uptime || std::isnan(*uptime))
        return u"\u2014"_s;
    const double share = std::clamp(*uptime, 0.0, 1.0);
    if (share >= 1.0)
        return u"100 %"_s;
    if (share <= 0.0)
        return u"0 %"_s;
    // Hundredths of a percent, cut down, and kept off the two ends: 99.999 % of successes is
    // not 100 %, and one success in a million is not 0 %. The small allowance takes the
    // binary fraction's error out of an exact ratio such as 0.9995.
    const double hundredths = std::floor(share * 10000.0 + 1e-7);
    const qint64 shown = std::clamp<qint64>(qint64(hundredths), 1, 9999);
    return QString::number(shown / 100) + u'.' +
           QString::number(shown % 100).rightJustified(2, u'0') + u" %"_s;
}

QString HistoryView::durationText(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 d = seconds / 86400;
    const qint64 h = seconds % 86400 / 3600;
    const qint64 m = seconds % 3600 / 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, u'0'); };
    if (d > 0)
        return QString::number(d) + u" d "_s + QString::number(h) + u" h"_s;
    if (h > 0)
        return QString::number(h) + u" h "_s + two(m) + u" min"_s;
    if (m > 0)
        return QString::number(m) + u" min "_s + two(s) + u" s"_s;
    return QString::number(s) + u" s"_s;
}

QString HistoryView::millisecondsText(qint64 us)
{
    if (us < 0)
        return u"\u2014"_s;
    if (us < 10'000)
        return QString::number(double(us) / 1000.0, 'f', 2) + u" ms"_s;
    if (us < 1'000'000)
        return QString::number(double(us) / 1000.0, 'f', 1) + u" ms"_s;
    return QLocale(QLocale::English).toString(us / 1000) + u" ms"_s;
}

} // namespace tessarly
