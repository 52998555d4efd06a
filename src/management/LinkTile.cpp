/*
 * Works out where the pieces of one tile lie and draws them. Layout turns a tile rectangle and its
 * link into the rectangles of the texts, box and button, and paint() builds that same Layout
 * before drawing. The white card with its shadow comes ready made from drawCard(), so it can be
 * drawn once per tile size and reused; the card given to paint() must have been made for the size
 * of the tile being painted. Text widths are measured with the fonts used to draw them, and the
 * two have to stay in step.
 */
#include "LinkTile.h"

#include "views/LongText.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly::linkTile {

namespace {

constexpr int editHeight = 36;
constexpr int boxSize = 18;
constexpr qreal cardRadius = 10;
// The lowest shadow layer reaches 4 + 2 = 6 below the card, so a smaller margin would cut it off.
// paint() shifts the pixmap by the same amount.
constexpr int shadowMargin = 6; // room around a card for its shadow

// Built on the first call and then kept, as QFont needs the application object to exist and a
// repaint should not build fonts anew.
const QFont& titleFont()
{
    static const QFont font = pixelFont(QFont(), 16, QFont::DemiBold);
    return font;
}
const QFont& bodyFont()
{
    static const QFont font = pixelFont(QFont(), 14, QFont::Normal);
    return font;
}
/// The interval's text on a compact tile, where it shares its row with the box and "Edit".
const QFont& compactBodyFont()
{
    static const QFont font = pixelFont(QFont(), 13, QFont::Normal);
    return font;
}
const QFont& buttonFont()
{
    static const QFont font = pixelFont(QFont(), 14, QFont::Medium);
    return font;
}

} // namespace

QString durasiText(const ApiData& link)
{
    // The interval is stored text of any length; a tile (and its tool tip) never shows more
    // than the start of a long one, so measuring it stays cheap.
    constexpr qsizetype shown = 1024;
    // Measuring and drawing both use this text, so the width reserved for it fits: "30" gives
    // "Durasi: 30 detik".
    const QString time = link.time.size() > shown ? link.time.left(shown) + u"\u2026"_s : link.time;
    return u"Durasi: "_s + time + u" detik"_s;
}

Layout::Layout(const QRectF& tile, const ApiData& link, bool compact)
{
    // A normal tile 250 wide gets padding 16 and leaves 218 inside; one 230 wide gets 10 and
    // leaves 210. The lower bound of 1 keeps the width positive on a tile narrower than its
    // padding.
    const qreal pad = compact ? 10 : tile.width() >= 240 ? 16 : 10;
    const qreal inner = std::max<qreal>(1, tile.width() - 2 * pad);
    title = QRectF(tile.left() + pad, tile.top() + pad, inner, 22);
    subtitle = QRectF(title.left(), title.bottom() + (compact ? 0 : 2), inner, 20);

    // On a compact tile the title runs from 10 to 32, the subtitle to 52 and this row from 56 to
    // 84; with 10 of padding below that makes 94, LinkGrid::compactTileHeight. Changing one of
    // these numbers means changing that one too.
    const qreal boxRowTop = subtitle.bottom() + (compact ? 4 : 10);
    // The offset of 5 centres the 18 high box in its 28 high row.
    box = QRectF(title.left(), boxRowTop + 5, boxSize, boxSize);
    const QFontMetricsF body(bodyFont());
    boxLabel = QRectF(box.right() + 10, boxRowTop, body.horizontalAdvance(u"Aktif"_s) + 2, 28);
    // Box and label together, with 4 more on either side.
    boxArea = QRectF(box.left() - 4, boxRowTop, boxLabel.right() - box.left() + 8, 28);

    // The button sits at the tile's bottom, but on a short tile the next line pushes it down so
    // that it stays 8 clear of the box row.
    qreal editTop = tile.bottom() - pad - editHeight;
    editTop = std::max(editTop, boxArea.bottom() + 8);
    if (compact) {
        // One row: the box on the left, "Edit" and the interval after it.
        const qreal editWidth = std::min<qreal>(52, std::max<qreal>(0, inner / 4));
        const qreal rowHeight = 28;
        const qreal left = boxArea.right() + 4;
        const QFontMetricsF small(compactBodyFont());
        // The interval gets what the box and "Edit" leave in the row, less a gap of 6, and shrinks
        // to 0 when nothing is left.
        const qreal durasiWidth =
            std::max<qreal>(0, std::min(small.horizontalAdvance(durasiText(link)) + 2,
                                        title.right() - left - editWidth - 6));
        edit = QRectF(left, boxRowTop, editWidth, rowHeight);
        durasi = QRectF(title.right() - durasiWidth, boxRowTop, durasiWidth, rowHeight);
        return;
    }
    // The interval keeps its whole text while "Edit" can stay at least 48 wide; only a
    // very long interval is elided.
    constexpr qreal spacing = 10;
    constexpr qreal minEdit = 48;
    // With 218 inside, the interval may take up to 218 - 10 - 48 = 160. A text 110 wide takes 112,
    // and "Edit" gets the remaining 96.
    const qreal durasiWidth = std::max<qreal>(
        0, std::min(body.horizontalAdvance(durasiText(link)) + 2, inner - spacing - minEdit));
    durasi = QRectF(title.right() - durasiWidth, editTop, durasiWidth, editHeight);
    edit = QRectF(title.left(), editTop, std::max<qreal>(0, inner - durasiWidth - spacing),
                  editHeight);
}

QPixmap drawCard(const QSize& tile, qreal dpr)
{
    // The pixmap is larger than the tile: 280 x 210 becomes 292 x 222, or 584 x 444 real pixels at
    // a ratio of 2.
    const QSize full = tile + QSize(2 * shadowMargin, 2 * shadowMargin);
    QPixmap pixmap(full * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined, and the corners and margin must let the background
    // through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card(shadowMargin, shadowMargin, tile.width(), tile.height());
    // Four layers, each smaller than the last and all moved down by 2. They overlap, so the shadow
    // is densest at the card and fades outwards.
    for (int spread = 4; spread >= 1; --spread) {
        painter.setBrush(QColor::fromRgba(colors::cardShadow));
        painter.drawRoundedRect(card.adjusted(-spread, -spread + 2, spread, spread + 2),
                                cardRadius + spread, cardRadius + spread);
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card, cardRadius, cardRadius);
    painter.end();
    return pixmap;
}

void paint(QPainter& painter, const ApiData& link, const QRectF& tile, const Look& look,
           const QPixmap& card)
{
    const Layout layout(tile, link, look.compact);
    const QColor primary = QColor::fromRgb(colors::primary);

    // Moves the pixmap up and left by its margin, so the card inside it lands exactly on the tile.
    painter.drawPixmap(tile.topLeft() - QPointF(shadowMargin, shadowMargin), card);

    if (look.selected) {
        QColor tint = primary;
        tint.setAlphaF(0.10f);
        painter.setBrush(tint);
        painter.setPen(QPen(primary, 1.5));
        // Inset by half the 1.5 wide pen, which keeps the outline inside the tile.
        painter.drawRoundedRect(tile.adjusted(0.75, 0.75, -0.75, -0.75), cardRadius, cardRadius);
        // A tick in the corner says "selected" without relying on the colour alone.
        const QRectF mark(tile.right() - 26, tile.top() + 8, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary);
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tick[] = {{mark.left() + 4.5, mark.top() + 9.5},
                                {mark.left() + 7.5, mark.top() + 12.5},
                                {mark.left() + 13.5, mark.top() + 6}};
        painter.drawPolyline(tick, 3);
    }

    // The ring lies just outside the tile, between its edge and 2 beyond it, so it has to be drawn
    // before the clip below is set.
    if (look.focused) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(primary, 2));
        painter.drawRoundedRect(tile.adjusted(-1, -1, 1, 1), cardRadius + 1, cardRadius + 1);
    }

    // Saved so that this tile's clip does not carry over to whatever the painter draws next.
    painter.save();
    painter.setClipRect(tile);

    // Title and subtitle: one line each, elided; the tooltip carries the full text.
    painter.setPen(QColor::fromRgb(colors::grey900));
    painter.setFont(titleFont());
    painter.drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter,
                     elidedLine(QFontMetrics(titleFont()), link.nama.value_or(QString()),
                                Qt::ElideRight, int(layout.title.width())));
    painter.setPen(QColor::fromRgb(colors::grey700));
    painter.setFont(bodyFont());
    // Elided in the middle, which keeps both the start and the end of a long URL readable.
    painter.drawText(layout.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                     elidedLine(QFontMetrics(bodyFont()), link.url.value_or(QString()),
                                Qt::ElideMiddle, int(layout.subtitle.width())));

    // The "Aktif" box shows the stored status only.
    const bool ticked = link.status == 1;
    if (ticked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(primary);
        painter.drawRoundedRect(layout.box, 3, 3);
        QPen tick(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        const QRectF b = layout.box;
        const QPointF points[] = {{b.left() + 4, b.top() + 9.5},
                                  {b.left() + 7.5, b.top() + 13},
                                  {b.left() + 14, b.top() + 5.5}};
        painter.drawPolyline(points, 3);
    } else {
        painter.setPen(QPen(QColor::fromRgb(colors::grey600), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 2 wide pen, so the empty box has the same outer size as the ticked
        // one.
        painter.drawRoundedRect(layout.box.adjusted(1, 1, -1, -1), 2, 2);
    }
    painter.setPen(QColor::fromRgb(colors::grey900));
    painter.setFont(bodyFont());
    painter.drawText(layout.boxLabel, Qt::AlignLeft | Qt::AlignVCenter, u"Aktif"_s);

    // The filled "Edit" button, darker while hovered or held.
    if (layout.edit.width() > 0) {
        // Pressed is tested before hovered, as a held button is usually under the pointer too.
        QColor fill = primary;
        if (look.editPressed)
            fill = primary.darker(125);
        else if (look.editHovered)
            fill = primary.darker(110);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(layout.edit, 8, 8);
        painter.setPen(Qt::white);
        painter.setFont(buttonFont());
        painter.drawText(layout.edit, Qt::AlignCenter, u"Edit"_s);
    }
    painter.setPen(QColor::fromRgb(colors::grey800));
    // Must be the font Layout measured with for this mode; a wider one would elide a text that was
    // given enough room.
    const QFont& durasiFont = look.compact ? compactBodyFont() : bodyFont();
    painter.setFont(durasiFont);
    painter.drawText(layout.durasi, Qt::AlignRight | Qt::AlignVCenter,
                     elidedLine(QFontMetrics(durasiFont), durasiText(link), Qt::ElideRight,
                                int(layout.durasi.width())));
    painter.restore();
}

} // namespace tessarly::linkTile
