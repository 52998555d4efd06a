#pragma once

#include "storage/ApiData.h"

#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// One tile of the Data page's link grid: where its pieces lie and how it is painted. The grid
// (LinkGrid) decides which tiles are drawn and in what state; hit testing and painting share
// the layout here, so they never disagree.
namespace tessarly::linkTile {

/// "Durasi: <interval> detik", at most the start of a very long interval.
QString durasiText(const ApiData& link);

/// Where the pieces of one tile lie; shared by painting and hit testing so they never disagree.
struct Layout
{
    QRectF title;
    QRectF subtitle;
    QRectF box;
    QRectF boxArea; // the box with its label: the whole of it is clickable
    QRectF boxLabel;
    QRectF edit;
    QRectF durasi;

    Layout(const QRectF& tile, const ApiData& link, bool compact = false);
};

/// The state a tile is painted in, apart from its link.
struct Look
{
    bool compact = false;
    bool selected = false;
    bool focused = false; // the current tile of a grid with the focus
    bool editHovered = false;
    bool editPressed = false; // held, with the pointer still on it
};

/// The card every tile sits on, with its soft shadow, for tiles of `tile` logical pixels.
QPixmap drawCard(const QSize& tile, qreal devicePixelRatio);

/// Paints the tile of `link` at `tile` on `card` (drawCard() of its size).
void paint(QPainter& painter, const ApiData& link, const QRectF& tile, const Look& look,
           const QPixmap& card);

} // namespace tessarly::linkTile
