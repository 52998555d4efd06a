/*
 * Derives pixel-sized fonts by copying a base font and changing only what is asked for, and uses
 * the same helpers to build the pages' flat icon button.
 */
#include "views/WidgetStyle.h"

#include "views/Theme.h"

#include <QToolButton>

namespace tessarly {

QFont pixelFont(const QFont& base, int pixelSize)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    return font;
}

QFont pixelFont(const QFont& base, int pixelSize, QFont::Weight weight)
{
    QFont font = pixelFont(base, pixelSize);
    font.setWeight(weight);
    return font;
}

void setPixelFont(QWidget* widget, int pixelSize)
{
    widget->setFont(pixelFont(widget->font(), pixelSize));
}

void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight)
{
    widget->setFont(pixelFont(widget->font(), pixelSize, weight));
}

QToolButton* flatIconButton(const QString& text, char16_t icon, const QColor& iconColor,
                            int iconSize, int textPixelSize, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(materialIcon(icon, iconColor, iconSize));
    // The size given to materialIcon() is only the one it reports as available; the glyph is
    // painted at the size the button asks for.
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    setPixelFont(button, textPixelSize, QFont::Medium);
    button->setCursor(Qt::PointingHandCursor);
    // palette() hands out a copy to edit, so it must be set back to take effect.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, QColor::fromRgb(colors::primary));
    button->setPalette(palette);
    return button;
}

} // namespace tessarly
