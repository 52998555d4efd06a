/*
 * Draws one line of coloured text with an optional icon, and acts as a button only while that icon
 * is present. setStatus() stores the state that sizing, painting and input all read, so the icon
 * flag alone decides focus, cursor, tool tip and whether a click or key emits activated(). Text
 * width is measured afresh with the same font for the size hint, the icon's place and the drawing,
 * which keeps them in step.
 */
#include "StatusLine.h"

#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace tessarly {

StatusLine::StatusLine(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusLine::setStatus(const QString& text, const QColor& color, bool withInfoIcon)
{
    if (text == m_text && color == m_color && withInfoIcon == m_infoIcon)
        return;
    m_text = text;
    m_color = color;
    m_infoIcon = withInfoIcon;
    // Only the failed line opens the dialog, so only it takes focus and shows the hand.
    setFocusPolicy(withInfoIcon ? Qt::StrongFocus : Qt::NoFocus);
    if (withInfoIcon)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    setToolTip(withInfoIcon ? tr("Show the failure text") : QString());
    setAccessibleName(text);
    // The size policy is fixed, so the layout must be told to read the new size hint.
    updateGeometry();
    update();
}

QFont StatusLine::textFont() const
{
    return pixelFont(font(), 14);
}

int StatusLine::textWidth() const
{
    return QFontMetrics(textFont()).horizontalAdvance(m_text);
}

QRect StatusLine::iconRect() const
{
    if (!m_infoIcon)
        return {};
    // The 2 matches the text's left inset in paintEvent(). With text 100 wide the icon spans 110
    // to 134, and sizeHint() gives 136, leaving 2 on the right.
    return {textWidth() + gap + 2, (height() - iconSize) / 2, iconSize, iconSize};
}

QSize StatusLine::sizeHint() const
{
    const int w = textWidth() + (m_infoIcon ? gap + iconSize : 0) + 4;
    return {w, qMax(iconSize, QFontMetrics(textFont()).height()) + 4};
}

void StatusLine::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(textFont());
    p.setPen(m_color);
    const QRect textRect(2, 0, textWidth(), height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, m_text);
    if (m_infoIcon) {
        p.setFont(iconFont(iconSize));
        p.setPen(QColor::fromRgba(colors::primary));
        p.drawText(iconRect(), Qt::AlignCenter, QString(QChar(icons::info)));
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void StatusLine::mousePressEvent(QMouseEvent* event)
{
    m_pressed = m_infoIcon && event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event)
{
    const bool fire = m_pressed && event->button() == Qt::LeftButton &&
                      rect().contains(event->position().toPoint());
    // Cleared before the signal, so a slot that runs its own event loop finds no press pending.
    m_pressed = false;
    if (fire)
        Q_EMIT activated();
    else
        QWidget::mouseReleaseEvent(event);
}

void StatusLine::keyPressEvent(QKeyEvent* event)
{
    if (m_infoIcon && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       event->key() == Qt::Key_Space)) {
        Q_EMIT activated();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tessarly
