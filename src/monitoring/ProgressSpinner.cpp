/*
 * Draws a turning arc computed from the clock alone, so late or skipped frames cause no drift.
 * Show and hide events join and leave the shared ticker, whose frames request the repaints.
 */
#include "ProgressSpinner.h"

#include "base/Clock.h"
#include "views/Theme.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace tessarly {

ProgressSpinner::ProgressSpinner(Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setFixedSize(sizeHint());
}

ProgressSpinner::~ProgressSpinner()
{
    // QWidget's own destructor can no longer reach the hideEvent() override, so the ticker is told
    // here.
    FrameTicker::instance().remove(this);
}

void ProgressSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FrameTicker::instance().add(this);
}

void ProgressSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    FrameTicker::instance().remove(this);
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    framePainted();
    // One turn every 1.4 s while the arc grows from 30 to 270 degrees and back.
    const double t = static_cast<double>(m_clock.nowNs() % 1'400'000'000) / 1.4e9;
    const double sweep = 30.0 + 240.0 * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t));
    const double start = 90.0 - 360.0 * t;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = 3.0;
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.setPen(QPen(QColor::fromRgba(colors::primary), stroke, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, and a negative span runs clockwise: at t = 0.5 the arc
    // starts at -90 and covers 270 degrees.
    p.drawArc(r, static_cast<int>(start * 16), static_cast<int>(-sweep * 16));
}

} // namespace tessarly
