#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace tessarly {

/// Colours several pages share.
namespace colors {
inline constexpr QRgb primary = 0xFF2196F3; // Material blue, the colour scheme's seed
inline constexpr QRgb red = 0xFFF44336;
inline constexpr QRgb green = 0xFF4CAF50;
inline constexpr QRgb lightRed = 0xFFEF9A9A;
inline constexpr QRgb lightGreen = 0xFFA5D6A7;
inline constexpr QRgb ringGrey = 0xFFEEEEEE;
inline constexpr QRgb grey = 0xFF9E9E9E;
} // namespace colors

/// Code points of the Material Icons font that the pages use.
namespace icons {
inline constexpr char16_t home = 0xE88A;
inline constexpr char16_t playlistAdd = 0xE03B;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t playArrow = 0xE037;
inline constexpr char16_t info = 0xE88E;
inline constexpr char16_t warning = 0xE002;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t chevronRight = 0xE5CC;
inline constexpr char16_t chevronLeft = 0xE5CB;
} // namespace icons

/// The embedded Material Icons font at a pixel size (loads the font on first use).
QFont iconFont(int pixelSize);
/// An icon drawn from the font in one colour; crisp at any device pixel ratio.
QIcon materialIcon(char16_t codePoint, const QColor& color, int pixelSize);

} // namespace tessarly
