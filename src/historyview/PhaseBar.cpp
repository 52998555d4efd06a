/*
 * Turns a probe's running phase marks into a stacked bar with a legend. setPhases() rebuilds
 * m_segments and then refreshes what depends on them: the accessible text, the widget's height and
 * the picture. Painting and measuring share legendPlaces(), so the rows drawn and the height
 * reserved follow the same wrapping. That wrapping depends on the width, which is why a resize
 * measures again.
 */
#include "historyview/PhaseBar.h"

#include "history/HistoryText.h"
#include "historyview/HistoryLook.h"
#include "views/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace tessarly {

using historyview::pixelFont;

namespace {

// Matched by index to the marks in setPhases(): both arrays hold five entries in the same order,
// so a phase added to one needs its partner in the other.
constexpr std::array<QRgb, 5> phaseColors = {
    colors::teal400, colors::blue400, colors::deepPurple400, colors::orange400, colors::green400};

} // namespace

PhaseBar::PhaseBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"phaseBar"_s);
    setFixedHeight(barHeight + 12 + legendRow);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PhaseBar::setPhases(const PhaseTimes& phases, bool failed)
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
    // The end of the last phase reached. Marks of 10, 30, none for TLS, 100 and 120 give lengths
    // 10, 20, -1, 70 and 20: the skipped TLS leaves this at 30, so "First byte" counts from there.
    // Keeping the larger value means a mark that runs backwards gives 0 and does not lengthen the
    // phase after it.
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

void PhaseBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, 0, width(), barHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(bar, 5, 5);
    painter.fillPath(rounded, QColor::fromRgba(colors::ringGrey));

    // Widths are shares of this sum and not of m_totalUs, so the coloured parts fill the bar.
    // Phases not reached count as 0; with a sum of 0 the grey track stays bare.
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
            // The extra half pixel overlaps the next phase and hides seams from fractional widths;
            // the clip path cuts it off at the bar's right end.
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
        painter.setBrush(s.us < 0 && !m_failedBeforeResponse ? QColor::fromRgba(colors::ringGrey)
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

void PhaseBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

void PhaseBar::describe()
{
    QStringList lines;
    for (const Segment& s : m_segments)
        lines << s.name + u": "_s + legendFigure(s);
    setAccessibleDescription(lines.join(u"; "_s));
}

QFont PhaseBar::legendFont()
{
    return pixelFont(13);
}

QString PhaseBar::legendFigure(const Segment& s)
{
    return s.us < 0 ? u"\u2014"_s : history::millisecondsText(s.us);
}

qreal PhaseBar::legendWidth(const QFontMetrics& metrics, const Segment& s)
{
    // 18 is the 12 px swatch plus a 6 px gap, the same offset paintEvent() gives the text; 22 is
    // the space before the next entry.
    return 18 + metrics.horizontalAdvance(s.name + u"  "_s + legendFigure(s)) + 22;
}

std::vector<QPointF> PhaseBar::legendPlaces(int width) const
{
    const QFontMetrics metrics(legendFont());
    std::vector<QPointF> places;
    qreal x = 0;
    qreal y = barHeight + 12;
    for (const Segment& s : m_segments) {
        const qreal w = legendWidth(metrics, s);
        // The test for x > 0 keeps an entry wider than the widget from leaving an empty row above
        // it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += legendRow;
        }
        places.emplace_back(x, y);
        x += w;
    }
    return places;
}

void PhaseBar::fitHeight()
{
    const std::vector<QPointF> places = legendPlaces(std::max(width(), 200));
    // A last entry at y = 56 gives (56 - 22 - 12) / 22 + 1 = 2 rows, hence a height of 22 + 12 +
    // 44 = 78.
    const int rows = places.empty() ? 1 : int((places.back().y() - barHeight - 12) / legendRow) + 1;
    const int height = barHeight + 12 + rows * legendRow;
    // setFixedHeight() can cause another resize event, which leads back here. The height follows
    // from the width and the segments, so the second pass finds it unchanged and stops.
    if (height != minimumHeight() || height != maximumHeight())
        setFixedHeight(height);
}

} // namespace tessarly
