#include "CountdownView.h"

#include "base/Clock.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QPainter>

#include <cmath>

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

void CountdownView::paintEvent(QPaintEvent*)
{
    m_paintedStep = arcStep();
    m_paintedText = text();

    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF center(width() / 2.0, height() / 2.0);
    const double radius = side / 2.0;
    const QRectF ringRect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);

    QPen pen(QColor::fromRgba(colors::ringGrey), stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ringRect);

    if (m_paintedStep > 0) {
        pen.setColor(m_lightColor);
        p.setPen(pen);
        // Qt counts angles in 1/16 degree, counter-clockwise from three o'clock: start at twelve
        // and run clockwise (a negative span).
        const int span = -static_cast<int>(std::lround(5760.0 * m_paintedStep / arcSteps));
        p.drawArc(ringRect, 90 * 16, span);
    }

    const double discRadius = side / 2.2;
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(center, discRadius, discRadius);

    p.setFont(pixelFont(font(), 12));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, m_paintedText);
}

} // namespace tessarly
