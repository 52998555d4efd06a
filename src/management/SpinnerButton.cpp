/*
 * Paints a filled push button that can swap its label for a turning arc. setSpinning() and the
 * show and hide events keep the button in the shared frame ticker only while it is both spinning
 * and visible. Each tick advances the angle and requests a repaint. Spinning alone does not
 * disable the button, so clicks still arrive unless the caller disables it.
 */
#include "SpinnerButton.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace tessarly {

SpinnerButton::SpinnerButton(const QString& text, const QColor& fill, QWidget* parent)
    : QPushButton(text, parent), m_fill(fill)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover); // repaint on enter and leave for the hover shade
    setFocusPolicy(Qt::StrongFocus);
    QFont f = pixelFont(font(), 15, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    setFont(f);
}

SpinnerButton::~SpinnerButton()
{
    // The ticker was handed a plain pointer to this button, so it must let go before the object is
    // gone.
    FrameTicker::instance().remove(this);
}

void SpinnerButton::setSpinning(bool spinning)
{
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    // Only a shown button turns; one hidden while spinning joins the ticker when shown again.
    if (spinning && isVisible())
        FrameTicker::instance().add(this);
    else
        FrameTicker::instance().remove(this);
    update();
}

void SpinnerButton::onFrame()
{
    // Eight degrees a frame: a full turn in 45 frames, about three quarters of a second.
    m_angle = (m_angle + 8) % 360;
    update();
}

void SpinnerButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    if (m_spinning)
        FrameTicker::instance().add(this);
}

void SpinnerButton::hideEvent(QHideEvent* event)
{
    QPushButton::hideEvent(event);
    // m_spinning stays set, which is how showEvent() knows to resume from the same angle.
    FrameTicker::instance().remove(this);
}

void SpinnerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor fill = m_fill;
    QColor ink = Qt::white;
    if (!isEnabled()) {
        fill = QColor::fromRgba(colors::disabledFill);
        ink = QColor::fromRgba(colors::disabledInk);
    } else if (isDown()) {
        fill = m_fill.darker(125);
    } else if (underMouse()) {
        fill = m_fill.darker(110);
    }
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 8, 8);
    if (hasFocus() && isEnabled()) {
        painter.setBrush(Qt::NoBrush);
        // The 2-wide pen is centred on a path inset by 1, so the ring's outer edge meets the
        // fill's edge.
        painter.setPen(QPen(m_fill.darker(160), 2));
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
    }

    if (m_spinning) {
        const qreal size = 20;
        const QRectF circle(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
        painter.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, counterclockwise; the minus makes it turn
        // clockwise. At angle 8 the 270-degree arc starts at -128.
        painter.drawArc(circle, -m_angle * 16, 270 * 16);
        return;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

} // namespace tessarly
