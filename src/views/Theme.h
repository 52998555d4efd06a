#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace tessarly {

/// The application's colours: every colour a page draws with, by name. Material palette
/// colours keep the palette's names (the bare name is the 500 tone, "light" the 200 one);
/// the others are named for what they colour.
namespace colors {
inline constexpr QRgb primary = 0xFF2196F3; // Material blue, the colour scheme's seed
inline constexpr QRgb red = 0xFFF44336;
inline constexpr QRgb green = 0xFF4CAF50;
inline constexpr QRgb lightRed = 0xFFEF9A9A;
inline constexpr QRgb lightGreen = 0xFFA5D6A7;
inline constexpr QRgb ringGrey = 0xFFEEEEEE;
inline constexpr QRgb grey = 0xFF9E9E9E;

inline constexpr QRgb red600 = 0xFFE53935;
inline constexpr QRgb red700 = 0xFFD32F2F;
inline constexpr QRgb red800 = 0xFFC62828;
inline constexpr QRgb green800 = 0xFF2E7D32;
inline constexpr QRgb blue200 = 0xFF90CAF9;
inline constexpr QRgb blue700 = 0xFF1976D2;
inline constexpr QRgb purple700 = 0xFF7B1FA2;
inline constexpr QRgb amber800 = 0xFFFF8F00;
inline constexpr QRgb grey50 = 0xFFFAFAFA;
inline constexpr QRgb grey300 = 0xFFE0E0E0;
inline constexpr QRgb grey400 = 0xFFBDBDBD;
inline constexpr QRgb grey600 = 0xFF757575;
inline constexpr QRgb grey700 = 0xFF616161;
inline constexpr QRgb grey800 = 0xFF424242;
inline constexpr QRgb grey900 = 0xFF212121;

// Black inks over white, as Material uses them.
inline constexpr QRgb primaryText = 0xDE000000;   // 87 %
inline constexpr QRgb secondaryText = 0x8A000000; // 54 %
inline constexpr QRgb disabledInk = 0x61000000;   // 38 %
inline constexpr QRgb disabledFill = 0x1F000000;  // 12 %
inline constexpr QRgb scrim = 0x8A000000;         // what dims a page behind a view over it
inline constexpr QRgb cardShadow = 0x08000000;    // one of a tile card's shadow layers

// The sidebar.
inline constexpr QRgb sidebarPanel = 0xFF2E2E48;
inline constexpr QRgb sidebarSelected = 0xFF3E3E61; // where the selected entry's gradient starts
inline constexpr QRgb sidebarAction = 0xFF5F5FA7;   // the selected entry's border

/// The application palette's own greys (Tessarly::lightPalette).
namespace palette {
inline constexpr QRgb window = 0xFFF6F8FB;
inline constexpr QRgb alternateBase = 0xFFF1F5FB;
inline constexpr QRgb placeholderText = 0xFF8A8D91;
inline constexpr QRgb button = 0xFFFAFBFD;
inline constexpr QRgb midlight = 0xFFEDF0F5;
inline constexpr QRgb mid = 0xFFC9CED6;
inline constexpr QRgb dark = 0xFF9AA1AC;
inline constexpr QRgb shadow = 0xFF5F6670;
inline constexpr QRgb disabledBase = 0xFFF3F4F6;
inline constexpr QRgb disabledButton = 0xFFF0F1F3;
inline constexpr QRgb disabledText = 0xFFA0A4AA;
inline constexpr QRgb disabledMid = 0xFFD5D9DF;
inline constexpr QRgb disabledDark = 0xFFB5BAC2;
inline constexpr QRgb disabledShadow = 0xFF8A9099;
} // namespace palette

// The history window: a soft panel outline, the note that the history is not being kept, and
// one hue per phase of a probe (name lookup, connect, TLS, first byte, the rest).
inline constexpr QRgb panelOutline = 0xFFE3E7ED;
inline constexpr QRgb warningFill = 0xFFFFF3E0;
inline constexpr QRgb warningOutline = 0xFFFFCC80;
inline constexpr QRgb warningText = 0xFF8A4B00;
inline constexpr QRgb teal400 = 0xFF26A69A;
inline constexpr QRgb blue400 = 0xFF42A5F5;
inline constexpr QRgb deepPurple400 = 0xFF7E57C2;
inline constexpr QRgb orange400 = 0xFFFFA726;
inline constexpr QRgb green400 = 0xFF66BB6A;
inline constexpr QRgb panelFill = 0xFFFFFFFF;
inline constexpr QRgb chartGridLine = 0xFFEEF1F5;
inline constexpr QRgb orange600 = 0xFFFB8C00;
inline constexpr QRgb blue50 = 0xFFE3F2FD;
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
inline constexpr char16_t fileDownload = 0xE2C4;
inline constexpr char16_t fileUpload = 0xE2C6;
inline constexpr char16_t search = 0xE8B6;
} // namespace icons

/// A colour as a style sheet writes it: "#rrggbb" when opaque, else "rgba(r, g, b, alpha)"
/// with the alpha from 0 to 255.
QString cssColor(QRgb color);
/// A colour at an opacity from 0 to 1, as a style sheet writes it.
QString cssColor(QRgb color, qreal opacity);

/// The embedded Material Icons font at a pixel size (loads the font on first use).
QFont iconFont(int pixelSize);
/// An icon drawn from the font in one colour; crisp at any device pixel ratio.
QIcon materialIcon(char16_t codePoint, const QColor& color, int pixelSize);

} // namespace tessarly
