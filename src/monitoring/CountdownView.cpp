#include "CountdownView.h"

#include "base/Clock.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmapCache>
#include <QRegion>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <cmath>
#include <cstdlib>
#include <numbers>

using namespace Qt::StringLiterals;

namespace tessarly {

QString countdownText(qint64 remainingUs)
{
    const qint64 totalSeconds = qMax<qint64>(remainingUs, 0) / 1'000'000;
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = totalSeconds / 60;
    const qint64 seconds = totalSeconds % 60;
    const auto two = [](qint64 v) { return u"%1"_s.arg(v, 2, 10, QLatin1Char('0')); };
    if (hours != 0)
        return two(hours) + u':' + two(minutes % 60) + u':' + two(seconds);
    if (minutes == 0)
        return QString::number(seconds);
    return two(minutes) + u':' + two(seconds);
}

/// The countdowns' texts in one font, laid out once and shared by every countdown showing them.
/// Laying out a text (its glyphs shaped) was the largest part of a countdown's repaint, once a
/// second each; cards probed in the same second show the same texts, and every countdown of a
/// length passes through the same texts. A text is found by the whole seconds it shows. Two
/// generations keep the table bounded: a text not shown while a generation filled is dropped,
/// so a countdown of days, which passes through a new text every second, never grows it past
/// two generations. The table goes with the last countdown using its font.
struct CountdownView::TextTable
{
    QFont font;
    QHash<qint64, QStaticText> now;
    QHash<qint64, QStaticText> before;
    static constexpr qsizetype generation = 2048;

    QStaticText text(qint64 seconds)
    {
        if (const auto it = now.constFind(seconds); it != now.cend())
            return it.value();
        QStaticText text;
        if (const auto it = before.constFind(seconds); it != before.cend()) {
            text = it.value();
        } else {
            text.setTextFormat(Qt::PlainText);
            text.setText(countdownText(seconds * 1'000'000));
            text.prepare(QTransform(), font);
        }
        if (now.size() >= generation) {
            before = std::move(now);
            now = {};
        }
        now.insert(seconds, text);
        return text;
    }

    static std::shared_ptr<TextTable> forFont(const QFont& font)
    {
        static std::vector<std::weak_ptr<TextTable>> tables;
        std::erase_if(tables, [](const std::weak_ptr<TextTable>& t) { return t.expired(); });
        for (const std::weak_ptr<TextTable>& weak : tables) {
            if (auto table = weak.lock(); table->font == font)
                return table;
        }
        auto table = std::make_shared<TextTable>();
        table->font = font;
        tables.push_back(table);
        return table;
    }
};

CountdownView::CountdownView(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

CountdownView::~CountdownView()
{
    FrameTicker::instance().remove(this);
}

void CountdownView::start(qint64 startNs, qint64 lengthSeconds, const QColor& color,
                          const QColor& lightColor)
{
    m_startNs = startNs;
    m_lengthSeconds = qMax<qint64>(lengthSeconds, 0);
    m_color = color;
    m_lightColor = lightColor;
    m_paintedStep = -1;
    // Its timing is new: a repaint the ticker asked for before now shows this countdown.
    frameRestarted();
    update();
}

qint64 CountdownView::remainingUs() const
{
    const qint64 lengthUs = m_lengthSeconds * 1'000'000;
    const qint64 elapsedUs = (m_clock.nowNs() - m_startNs) / 1000;
    return qBound<qint64>(0, lengthUs - elapsedUs, lengthUs);
}

double CountdownView::remainingFraction() const
{
    if (m_lengthSeconds == 0)
        return 0.0;
    return static_cast<double>(remainingUs()) / (static_cast<double>(m_lengthSeconds) * 1e6);
}

QSize CountdownView::sizeHint() const
{
    return {widgetSide(m_scale), widgetSide(m_scale)};
}

int CountdownView::widgetSide(qreal scale)
{
    return int(std::ceil((side + 2 * margin) * scale));
}

void CountdownView::setScale(qreal scale)
{
    if (qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    setFixedSize(sizeHint());
    m_layersDpr = 0; // the layers are drawn again at the new size
    m_textFontsMade = false;
    update();
}

void CountdownView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_textFontsMade = false;
        update();
    }
}

const QFont& CountdownView::textFont(bool hours)
{
    // Made again only when the widget's font or the scale changed, not on every paint.
    if (!m_textFontsMade) {
        if (m_scale < 1.0) {
            m_textFont = pixelFont(font(), 10, QFont::DemiBold);
            m_hoursTextFont = pixelFont(font(), 8, QFont::DemiBold);
        } else {
            m_textFont = pixelFont(font(), 12);
            m_hoursTextFont = m_textFont;
        }
        m_texts = TextTable::forFont(m_textFont);
        m_hoursTexts = TextTable::forFont(m_hoursTextFont);
        m_textFontsMade = true;
        m_staticSeconds = -1;
    }
    return hours ? m_hoursTextFont : m_textFont;
}

void CountdownView::takeText(qint64 seconds)
{
    // The text for these seconds, from the shared table of its font.
    const bool hours = seconds >= 3600;
    textFont(hours);
    if (m_staticSeconds == seconds)
        return;
    m_staticText = (hours ? m_hoursTexts : m_texts)->text(seconds);
    m_staticSeconds = seconds;
}

CountdownView::Shown CountdownView::shownNow()
{
    // One reading of the clock for both: the same moment as paintEvent() draws.
    const qint64 remaining = remainingUs();
    m_lastRemainingUs = remaining;
    const double fraction = m_lengthSeconds == 0 ? 0.0
                                                 : static_cast<double>(remaining) /
                                                       (static_cast<double>(m_lengthSeconds) * 1e6);
    return {static_cast<int>(std::ceil(fraction * arcSteps)), remaining / 1'000'000};
}

FrameChange CountdownView::frameChange()
{
    // Asked on the frames it is due: integers only, no text is made (the text changes with
    // the whole seconds left, and only then).
    const Shown now = shownNow();
    const qint64 remaining = m_lastRemainingUs;
    const double lengthUs = static_cast<double>(m_lengthSeconds) * 1e6;
    const bool changed = now != m_shown;
    m_shown = now;
    // What changes next: the text, as the remaining time drops below its whole second, or the
    // arc, a step down. Asked a moment early it only says so and is asked on the next frame;
    // never more than a second away, so a clock that jumps (a test's) is seen within a second.
    qint64 nextUs = remaining - (now.seconds * 1'000'000 - 1);
    if (now.step > 0) {
        const auto stepAt = static_cast<qint64>(std::floor((now.step - 1) * lengthUs / arcSteps));
        nextUs = qMin(nextUs, remaining - stepAt);
    }
    if (remaining == 0)
        nextUs = 1'000'000;
    return {changed, std::clamp<qint64>(nextUs, 0, 1'000'000) * 1000};
}

void CountdownView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FrameTicker::instance().add(this);
}

void CountdownView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    FrameTicker::instance().remove(this);
}

namespace {

/// The parts of the picture that never change while a countdown runs - the white ground with
/// the grey ring, and the disc in a state colour - drawn once per colour and pixel ratio and
/// shared by every countdown: stroking a thick antialiased circle on every frame of every
/// visible card costs more than the rest of the frame together. Each is a square of the
/// widget's size.
QPixmap cachedLayer(const QString& key, qreal dpr, const std::function<void(QPainter&)>& draw)
{
    const QString fullKey = key + u'@' + QString::number(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(fullKey, &pixmap))
        return pixmap;
    const int size = CountdownView::side + 2 * CountdownView::margin;
    pixmap = QPixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    QPixmapCache::insert(fullKey, pixmap);
    return pixmap;
}

/// The frame the arc is put together in before it is drawn: one for every countdown, as they
/// paint one after another on this thread.
QImage& arcFrame()
{
    static QImage frame;
    return frame;
}

} // namespace

/// What the arc is put together from, for one light shade and pixel ratio, shared by every
/// countdown: the white ground with the grey ring, with and without the whole ring in the
/// light shade over it (the one without holds the arc's round start at twelve o'clock), each
/// pixel's angle clockwise from twelve, and the arc's round end at a few sub-pixel offsets.
struct CountdownView::ArcPictures
{
    static constexpr int phases = 4;
    qreal dpr = 0;
    QRgb light = 0;
    QImage withArc;
    QImage withoutArc;
    std::vector<quint16> angle; // in 1/65536 of a turn, row by row
    std::array<QImage, phases * phases> ends;
    double endCenter = 0; // where the end's centre lies in those pictures, in device pixels
};

std::shared_ptr<const CountdownView::ArcPictures> CountdownView::arcPictures(qreal dpr,
                                                                             const QColor& light)
{
    static std::vector<std::shared_ptr<const ArcPictures>> cache;
    for (const auto& entry : cache)
        if (entry->dpr == dpr && entry->light == light.rgba())
            return entry;

    auto made = std::make_shared<ArcPictures>();
    made->dpr = dpr;
    made->light = light.rgba();
    const int size = side + 2 * margin;
    const int device = qRound(size * dpr);
    const QPointF center(size / 2.0, size / 2.0);
    const double radius = side / 2.0;
    const QRectF ringRect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    const auto picture = [&](bool wholeArc) {
        QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(colors::ringGrey), stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(ringRect);
        if (wholeArc) {
            p.setPen(QPen(light, stroke, Qt::SolidLine, Qt::RoundCap));
            p.drawEllipse(ringRect);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(light);
            p.drawEllipse(QPointF(center.x(), center.y() - radius), stroke / 2.0, stroke / 2.0);
        }
        p.end();
        // Opaque (on the white ground) and kept so: drawn as it is, without blending each
        // pixel, as the frame put together from them is.
        return image.convertToFormat(QImage::Format_RGB32);
    };
    made->withArc = picture(true);
    made->withoutArc = picture(false);

    made->angle.resize(std::size_t(device) * std::size_t(device));
    const double c = device / 2.0;
    for (int y = 0; y < device; ++y) {
        for (int x = 0; x < device; ++x) {
            double a = std::atan2(x + 0.5 - c, c - (y + 0.5)); // clockwise from twelve
            if (a < 0)
                a += 2.0 * std::numbers::pi;
            made->angle[std::size_t(y) * std::size_t(device) + std::size_t(x)] =
                quint16(std::min(65535.0, a / (2.0 * std::numbers::pi) * 65536.0));
        }
    }

    const double capRadius = stroke / 2.0 * dpr;
    const int box = int(std::ceil(2 * capRadius)) + 2;
    made->endCenter = box / 2.0;
    for (int py = 0; py < ArcPictures::phases; ++py) {
        for (int px = 0; px < ArcPictures::phases; ++px) {
            QImage end(box, box, QImage::Format_ARGB32_Premultiplied);
            end.fill(Qt::transparent);
            QPainter p(&end);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(light);
            p.drawEllipse(QPointF(made->endCenter + double(px) / ArcPictures::phases,
                                  made->endCenter + double(py) / ArcPictures::phases),
                          capRadius, capRadius);
            p.end();
            end.setDevicePixelRatio(dpr);
            made->ends[std::size_t(py * ArcPictures::phases + px)] = end;
        }
    }

    // A handful of shades and ratios at most; the oldest goes first.
    if (cache.size() >= 8)
        cache.erase(cache.begin());
    cache.push_back(made);
    return made;
}

QRect CountdownView::textRect(const QStaticText& text) const
{
    // Where paintEvent() puts the text, with a margin for glyphs whose ink reaches a little
    // past their line's box.
    const QSizeF size = text.size();
    const QRectF box((width() - size.width()) / 2.0, (height() - size.height()) / 2.0, size.width(),
                     size.height());
    return box.toAlignedRect().adjusted(-2, -2, 2, 2) & rect();
}

QRect CountdownView::arcChangeRect(int fromStep, int toStep) const
{
    // In the full-size picture: the part of the ring's band between the two steps' angles, and
    // the round end at each (the one at twelve o'clock also covers the arc's round start).
    const double full = side + 2 * margin;
    const double c = full / 2.0;
    const double radius = side / 2.0;
    const double half = stroke / 2.0;
    const double from = 2.0 * std::numbers::pi * qMin(fromStep, toStep) / arcSteps;
    const double to = 2.0 * std::numbers::pi * qMax(fromStep, toStep) / arcSteps;
    const auto at = [c](double angle, double r) {
        return QPointF(c + r * std::sin(angle), c - r * std::cos(angle));
    };
    QRectF box;
    const auto take = [&box](const QRectF& part) { box = box.isNull() ? part : box | part; };
    for (const double angle : {from, to}) {
        const QPointF end = at(angle, radius);
        take(QRectF(end.x() - half, end.y() - half, 2 * half, 2 * half));
    }
    // Where the band between the two angles reaches furthest out: its corners, and the
    // quarter turns it passes.
    const auto reach = [&](double angle) {
        const QPointF inner = at(angle, radius - half);
        const QPointF outer = at(angle, radius + half);
        take(QRectF(inner, outer).normalized());
    };
    reach(from);
    reach(to);
    for (int quarter = 1; quarter < 4; ++quarter) {
        const double angle = quarter * std::numbers::pi / 2.0;
        if (angle > from && angle < to)
            reach(angle);
    }
    // Two pixels more for the smoothing of the pictures' edges and of a scaled-down picture.
    const qreal scale = qMin<qreal>(m_scale, 1.0);
    const QRectF scaled(box.x() * scale, box.y() * scale, box.width() * scale,
                        box.height() * scale);
    return scaled.toAlignedRect().adjusted(-2, -2, 2, 2) & rect();
}

void CountdownView::onFrame()
{
    // Only what changed is repainted, each part just as a whole paint paints it: the text's
    // old and new boxes when the seconds changed, and the stretch of the ring the arc's end
    // moved over (a 1-s countdown moves it a few pixels on every frame; repainting the whole
    // picture each time was most of the painting of a window full of such cards).
    if (m_paintedTextRect.isEmpty() || m_paintedStep < 0) {
        update();
        return;
    }
    if (m_shown.step != m_paintedStep && std::abs(m_shown.step - m_paintedStep) > arcSteps / 8) {
        update();
        return;
    }
    QRegion changed;
    if (m_shown.step != m_paintedStep)
        changed += arcChangeRect(m_paintedStep, m_shown.step);
    if (m_shown.seconds != m_paintedSeconds || changed.isEmpty()) {
        takeText(m_shown.seconds);
        changed += m_paintedTextRect | textRect(m_staticText);
    }
    m_partAsked = true;
    update(changed);
}

namespace {

/// For each row of the disc's picture at a pixel ratio, the columns [first, end) where the
/// disc is wholly opaque; the same for every state colour, as only the colour differs.
const std::vector<std::pair<int, int>>& opaqueDiscRows(const QPixmap& disc)
{
    static std::vector<std::pair<qreal, std::vector<std::pair<int, int>>>> made;
    const qreal dpr = disc.devicePixelRatio();
    for (const auto& [ratio, rows] : made)
        if (ratio == dpr)
            return rows;
    const QImage image = disc.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<std::pair<int, int>> rows(std::size_t(image.height()), {0, 0});
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = image.width() / 2;
        if (qAlpha(line[first]) != 255)
            continue;
        int end = first;
        while (first > 0 && qAlpha(line[first - 1]) == 255)
            --first;
        while (end < image.width() && qAlpha(line[end]) == 255)
            ++end;
        rows[std::size_t(y)] = {first, end};
    }
    if (made.size() >= 8)
        made.erase(made.begin());
    made.emplace_back(dpr, std::move(rows));
    return made.back().second;
}

} // namespace

bool CountdownView::insideOpaqueDisc(const QRect& area) const
{
    // In the pixels of the full-size picture, with two more on each side for the smoothing of
    // a scaled-down one.
    const std::vector<std::pair<int, int>>& rows = opaqueDiscRows(m_disc);
    const qreal toPicture = devicePixelRatioF() / qMin<qreal>(m_scale, 1.0);
    const int left = int(std::floor(area.left() * toPicture)) - 2;
    const int right = int(std::ceil((area.right() + 1) * toPicture)) + 2;
    const int top = int(std::floor(area.top() * toPicture)) - 2;
    const int bottom = int(std::ceil((area.bottom() + 1) * toPicture)) + 2;
    if (top < 0 || bottom > int(rows.size()))
        return false;
    for (int y = top; y < bottom; ++y) {
        if (rows[std::size_t(y)].first > left || rows[std::size_t(y)].second < right)
            return false;
    }
    return true;
}

void CountdownView::paintEvent(QPaintEvent* event)
{
    // The part onFrame() found changed is painted as of the moment the ticker asked, which is
    // what the part was chosen for: read anew, the clock may have moved the arc or the text
    // past it, outside the part, and the screen would keep a stale stretch of ring or a stale
    // text. Any other part (uncovered by a window or a scroll) reads the clock, and when the
    // picture changed since the last paint the whole of it follows.
    const bool asked = m_partAsked;
    m_partAsked = false;
    const bool whole = event->rect() == rect();
    if (whole || !asked) {
        const Shown now = shownNow();
        if (!whole && now != Shown{m_paintedStep, m_paintedSeconds})
            update();
        m_shown = now;
    }
    m_paintedStep = m_shown.step;
    m_paintedSeconds = m_shown.seconds;
    framePainted();

    // A smaller countdown is the full-size picture, drawn scaled down (smoothly).
    const qreal dpr = devicePixelRatioF();
    const qreal full = side + 2 * margin;
    const QPointF center(full / 2.0, full / 2.0);
    const double radius = side / 2.0;
    const QRectF ringRect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    if (m_layersDpr != dpr || m_layersColor != m_color) {
        m_layersDpr = dpr;
        m_layersColor = m_color;
        m_ring = cachedLayer(u"tessarly-countdown-ring"_s, dpr, [&](QPainter& layer) {
            layer.fillRect(QRectF(0, 0, full, full), Qt::white);
            layer.setPen(
                QPen(QColor::fromRgba(colors::ringGrey), stroke, Qt::SolidLine, Qt::RoundCap));
            layer.setBrush(Qt::NoBrush);
            layer.drawEllipse(ringRect);
        });
        const QColor discColor = m_color;
        m_disc = cachedLayer(u"tessarly-countdown-disc-"_s + QString::number(discColor.rgba(), 16),
                             dpr, [&](QPainter& layer) {
                                 const double discRadius = side / 2.2;
                                 layer.setPen(Qt::NoPen);
                                 layer.setBrush(discColor);
                                 layer.drawEllipse(center, discRadius, discRadius);
                             });
    }
    const bool small = m_scale < 1.0;
    // From an hour up the text has hours, and the compact countdown's font is smaller.
    takeText(m_shown.seconds);
    const QFont& font = textFont(m_shown.seconds >= 3600);
    const QSizeF textSize = m_staticText.size();
    const QPointF textAt((width() - textSize.width()) / 2.0, (height() - textSize.height()) / 2.0);
    m_paintedTextRect = textRect(m_staticText);

    QPainter p(this);
    if (insideOpaqueDisc(event->rect())) {
        // Inside the disc (a new text): the disc's colour is all the picture has there, under
        // the text.
        p.fillRect(event->rect(), m_color);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawStaticText(textAt, m_staticText);
        return;
    }

    if (!m_arc || m_arc->dpr != dpr || m_arc->light != m_lightColor.rgba())
        m_arc = arcPictures(dpr, m_lightColor);
    const ArcPictures& arc = *m_arc;

    if (small) {
        // The white ground first: the scaled picture may not reach the last pixel row.
        p.fillRect(rect(), Qt::white);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(m_scale, m_scale);
    }
    if (m_paintedStep >= arcSteps) {
        p.drawImage(0, 0, arc.withArc);
    } else if (m_paintedStep <= 0) {
        p.drawPixmap(0, 0, m_ring);
    } else {
        // Each pixel of the ring comes from the picture with the whole light ring when its
        // angle lies within the arc, else from the one without (which holds the round start
        // of the arc); the cut at the arc's end lies under its round end, drawn last.
        const int pixels = arc.withArc.width();
        QImage& frame = arcFrame();
        if (frame.width() != pixels)
            frame = QImage(pixels, pixels, QImage::Format_RGB32);
        frame.setDevicePixelRatio(dpr);
        const auto limit = quint32(quint64(m_paintedStep) * 65536 / arcSteps);
        // Only the rows the paint covers (the painter is clipped to them), with a pixel more
        // on either side for the smoothing of a scaled-down picture.
        const QRect dirty = event->rect();
        const double toPicture = dpr / (small ? m_scale : 1.0);
        const int firstRow = qBound(0, int(std::floor(dirty.top() * toPicture)) - 2, pixels);
        const int endRow =
            qBound(firstRow, int(std::ceil((dirty.bottom() + 1) * toPicture)) + 2, pixels);
        const quint16* angle = arc.angle.data() + std::size_t(firstRow) * std::size_t(pixels);
        for (int y = firstRow; y < endRow; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(arc.withArc.constScanLine(y));
            const auto* out = reinterpret_cast<const QRgb*>(arc.withoutArc.constScanLine(y));
            auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
            for (int x = 0; x < pixels; ++x, ++angle)
                row[x] = *angle < limit ? in[x] : out[x];
        }
        p.drawImage(0, 0, frame);

        const double turn = 2.0 * std::numbers::pi * m_paintedStep / arcSteps;
        const double c = pixels / 2.0;
        const double r = radius * dpr;
        const QPointF end(c + r * std::sin(turn) - arc.endCenter,
                          c - r * std::cos(turn) - arc.endCenter);
        const auto place = [](double v, int& whole) {
            whole = int(std::floor(v));
            int phase = int(std::lround((v - whole) * ArcPictures::phases));
            if (phase == ArcPictures::phases) {
                ++whole;
                phase = 0;
            }
            return phase;
        };
        int x = 0;
        int y = 0;
        const int px = place(end.x(), x);
        const int py = place(end.y(), y);
        p.drawImage(QPointF(x / dpr, y / dpr),
                    arc.ends[std::size_t(py * ArcPictures::phases + px)]);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, m_disc);

    if (small)
        p.resetTransform();
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawStaticText(textAt, m_staticText);
}

} // namespace tessarly
