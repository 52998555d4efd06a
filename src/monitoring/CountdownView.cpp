#include "CountdownView.h"

#include "base/Clock.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPixmapCache>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <cmath>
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

CountdownView::CountdownView(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_staticText.setTextFormat(Qt::PlainText);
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
    update();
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

QRect CountdownView::textBand() const
{
    // The rows the text may cover, its line's height and a margin above and below, across
    // the whole width (a long text reaches over the ring).
    constexpr int half = 12;
    return {0, height() / 2 - half, width(), 2 * half};
}

void CountdownView::onFrame()
{
    // Only the text changed (the arc is at the step painted): the rows it covers are enough,
    // painted just as a whole paint paints them.
    if (m_shown.step == m_paintedStep)
        update(textBand());
    else
        update();
}

void CountdownView::paintEvent(QPaintEvent* event)
{
    m_shown = shownNow();
    m_paintedStep = m_shown.step;
    m_paintedText = countdownText(m_shown.seconds * 1'000'000);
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
    const QFont font =
        small ? pixelFont(this->font(), m_paintedText.size() > 5 ? 8 : 10, QFont::DemiBold)
              : pixelFont(this->font(), 12);
    if (m_staticText.text() != m_paintedText || m_staticFont != font) {
        // Laid out once per second, when the text changes, not on every frame.
        m_staticText.setText(m_paintedText);
        m_staticText.prepare(QTransform(), font);
        m_staticFont = font;
    }

    if (!m_arc || m_arc->dpr != dpr || m_arc->light != m_lightColor.rgba())
        m_arc = arcPictures(dpr, m_lightColor);
    const ArcPictures& arc = *m_arc;

    QPainter p(this);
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
    const QSizeF textSize = m_staticText.size();
    p.drawStaticText(
        QPointF((width() - textSize.width()) / 2.0, (height() - textSize.height()) / 2.0),
        m_staticText);
}

} // namespace tessarly
