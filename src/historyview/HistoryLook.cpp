/*
 * Gives the history widgets one look: labels take a pixel-sized font and a palette colour, and a
 * panel paints its rounded background beneath the column laid out in it.
 */
#include "historyview/HistoryLook.h"

#include "views/WidgetStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly::historyview {

QFont pixelFont(int pixelSize, QFont::Weight weight)
{
    // Must stay qualified: the plain name finds only this namespace's function.
    return tessarly::pixelFont(QFont(), pixelSize, weight);
}

QString localTime(const QDateTime& utc)
{
    return utc.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

QLabel* textLabel(const QString& text, int pixelSize, QRgb color, QWidget* parent,
                  QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    // Keeps markup in the text literal instead of letting Qt detect rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(palette);
    return label;
}

Panel::Panel(QWidget* parent, QRgb fill, QRgb outline)
    : QWidget(parent), m_fill(QColor::fromRgba(fill)), m_outline(QColor::fromRgba(outline))
{}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_outline, 1));
    painter.setBrush(m_fill);
    // The pen straddles the path: at width 100 the outline runs from 0.5 to 99.5, so its full
    // pixel stays inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

QVBoxLayout* panelLayout(Panel* panel)
{
    // Installs itself on the panel, which must not have a layout yet.
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 14, 18, 16);
    layout->setSpacing(10);
    return layout;
}

} // namespace tessarly::historyview
