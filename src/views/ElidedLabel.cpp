#include "views/ElidedLabel.h"

#include "views/LongText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace tessarly {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    updateToolTip();
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    updateToolTip();
    update();
}

QString ElidedLabel::displayedText() const
{
    // Line breaks would be drawn as boxes on a single line; only what fits is laid out, so a
    // text of any length costs what the line shows.
    return elidedLine(fontMetrics(), m_text, Qt::ElideRight, contentsRect().width());
}

bool ElidedLabel::isElided() const
{
    const QString shown = displayedText();
    if (shown.size() != m_text.size())
        return true;
    QString line = m_text;
    line.replace(u'\n', u' ');
    line.replace(u'\r', u' ');
    return shown != line;
}

QRect ElidedLabel::textRect() const
{
    const QString shown = displayedText();
    if (shown.isEmpty())
        return {};
    const QFontMetrics fm = fontMetrics();
    const QRect box = contentsRect();
    return QStyle::alignedRect(layoutDirection(), m_alignment,
                               QSize(fm.horizontalAdvance(shown), fm.height()), box) &
           box;
}

void ElidedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    // The wish for room never exceeds a screen, however long the text.
    return {fm.horizontalAdvance(m_text.left(512)) + m.left() + m.right(),
            fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return {0, fontMetrics().height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(m_alignment) | Qt::TextSingleLine, displayedText());
    // A label that takes the focus (one that opens something) shows it around its text.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = textRect().adjusted(-2, 0, 2, 0) & rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        updateToolTip();
    }
}

void ElidedLabel::updateToolTip()
{
    // The tool tip carries the whole text only where the line cuts it short.
    setToolTip(isElided() ? wrappedToolTip(m_text) : QString());
}

} // namespace tessarly
