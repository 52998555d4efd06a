#include "CountdownView.h"

#include "base/Clock.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QPainter>
#include <QPixmapCache>
#include <QPolygonF>
#include <QRegion>

#include <functional>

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

int CountdownView::arcStep() const
{
    return static_cast<int>(std::ceil(remainingFraction() * arcSteps));
}

QSize CountdownView::sizeHint() const
{
    return {side + 2 * margin, side + 2 * margin};
}

void CountdownView::onFrame()
{
    if (arcStep() != m_paintedStep || text() != m_paintedText)
        update();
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
QPixmap cachedLayer(const QString& key, qreal dpr, const std::function<void(QPainter&)>& draw,
                    int size = CountdownView::side + 2 * CountdownView::margin)
{
    const QString fullKey = key + u'@' + QString::number(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(fullKey, &pixmap))
        return pixmap;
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

} // namespace

void CountdownView::paintEvent(QPaintEvent*)
{
    m_paintedStep = arcStep();
    m_paintedText = text();

    const qreal dpr = devicePixelRatioF();
    const QPointF center(width() / 2.0, height() / 2.0);
    const double radius = side / 2.0;
    const QRectF ringRect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    if (m_layersDpr != dpr || m_layersColor != m_color) {
        m_layersDpr = dpr;
        m_layersColor = m_color;
        m_ring = cachedLayer(u"tessarly-countdown-ring"_s, dpr, [&](QPainter& layer) {
            layer.fillRect(QRectF(0, 0, width(), height()), Qt::white);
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
    const QFont font = pixelFont(this->font(), 12);
    if (m_staticText.text() != m_paintedText || m_staticFont != font) {
        // Laid out once per second, when the text changes, not on every frame.
        m_staticText.setText(m_paintedText);
        m_staticText.prepare(QTransform(), font);
        m_staticFont = font;
    }

    if (m_paintedStep > 0 && (m_arcDpr != dpr || m_arcColor != m_lightColor)) {
        m_arcDpr = dpr;
        m_arcColor = m_lightColor;
        const QString colorKey = QString::number(m_lightColor.rgba(), 16);
        m_arcRing = cachedLayer(u"tessarly-countdown-arc-"_s + colorKey, dpr, [&](QPainter& layer) {
            layer.setPen(QPen(m_lightColor, stroke, Qt::SolidLine, Qt::RoundCap));
            layer.setBrush(Qt::NoBrush);
            layer.drawEllipse(ringRect);
        });
        m_arcCap = cachedLayer(
            u"tessarly-countdown-cap-"_s + colorKey, dpr,
            [&](QPainter& layer) {
                layer.setPen(Qt::NoPen);
                layer.setBrush(m_lightColor);
                layer.drawEllipse(QPointF(capBox / 2.0, capBox / 2.0), stroke / 2.0, stroke / 2.0);
            },
            capBox);
    }

    QPainter p(this);
    p.drawPixmap(0, 0, m_ring);
    if (m_paintedStep >= arcSteps) {
        p.drawPixmap(0, 0, m_arcRing);
    } else if (m_paintedStep > 0) {
        // The arc from twelve o'clock clockwise, as a thick pen with round ends would draw it,
        // but from cached pictures: the whole ring in the light shade, cut to the arc's sector
        // (an aliased cut is fine: each cut lies under a round end), and a disc at each end.
        // Stroking the arc anew costs most of a frame.
        const double turn = 2.0 * std::numbers::pi * m_paintedStep / arcSteps;
        // The sector's corners lie far enough out that its straight edges miss the ring.
        const double far = 2.0 * side;
        QPolygonF sector;
        sector << center;
        constexpr int corners = 16;
        for (int i = 0; i <= corners; ++i) {
            const double angle = turn * i / corners;
            sector << center + QPointF(far * std::sin(angle), -far * std::cos(angle));
        }
        p.save();
        p.setClipRegion(QRegion(sector.toPolygon()));
        p.drawPixmap(0, 0, m_arcRing);
        p.restore();
        // The start sits on whole pixels; the end, anywhere on the ring, is a small disc drawn
        // where it is (a picture would land on whole pixels).
        p.drawPixmap(QPointF(center.x(), center.y() - radius) - QPointF(capBox / 2.0, capBox / 2.0),
                     m_arcCap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_lightColor);
        p.drawEllipse(center + QPointF(radius * std::sin(turn), -radius * std::cos(turn)),
                      stroke / 2.0, stroke / 2.0);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, m_disc);

    p.setFont(font);
    p.setPen(Qt::white);
    const QSizeF textSize = m_staticText.size();
    p.drawStaticText(
        QPointF((width() - textSize.width()) / 2.0, (height() - textSize.height()) / 2.0),
        m_staticText);
}

} // namespace tessarly
