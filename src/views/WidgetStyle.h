#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QToolButton;
class QWidget;

namespace tessarly {

/// `base` at a size in pixels (and a weight). Only what is given is set, so the rest of the
/// font keeps following the widget's.
QFont pixelFont(const QFont& base, int pixelSize);
QFont pixelFont(const QFont& base, int pixelSize, QFont::Weight weight);

/// Sets the widget's font to its own at a size in pixels (and a weight).
void setPixelFont(QWidget* widget, int pixelSize);
void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight);

/// The pages' flat button: an icon of the Material Icons font with the label beside it, in the
/// primary colour and a medium weight, raised only under the pointer, with the hand pointer.
QToolButton* flatIconButton(const QString& text, char16_t icon, const QColor& iconColor,
                            int iconSize, int textPixelSize, QWidget* parent);

} // namespace tessarly
