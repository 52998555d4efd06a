#pragma once

#include "storage/ApiData.h"

#include <QList>

namespace tessarly {

class LinkGrid;

/// What a screen reader sees of a LinkGrid: the grid paints its tiles itself, so it describes
/// them itself. The grid is a list whose items are the tiles (named with the link's name, the
/// URL and the interval as their description); each tile holds the "Aktif" check box and the
/// "Edit" button, whose actions do exactly what a click on them does.
///
/// Nothing here is built until an accessibility client asks for the grid: the interfaces of
/// the grid, of a tile and of a tile's controls are made on first request, so a list of any
/// length costs nothing more while no client listens.
namespace linkGridAccessibility {

/// Makes Qt ask this code for the interface of every LinkGrid (once per process).
void install();

/// Tells the listening client that the grid's list changed from `previous` to the grid's
/// current one: a list of other links is a reset; the same links in the same order report
/// only what changed on their tiles (a box's state, a name, a URL).
void linksChanged(LinkGrid& grid, const QList<ApiData>& previous);

/// Tells the listening client that keyboard focus moved to the grid's current tile.
void currentChanged(LinkGrid& grid);

/// Tells the listening client that tiles were selected or let go.
void selectionChanged(LinkGrid& grid);

/// What a change of list means to a client that knows the previous one.
struct ListChange
{
    bool reset = false;
    QList<int> boxChanged;  // tiles whose "Aktif" box shows another state
    QList<int> textChanged; // tiles whose name, URL or interval reads otherwise
    friend bool operator==(const ListChange&, const ListChange&) = default;
};
ListChange compare(const QList<ApiData>& previous, const QList<ApiData>& current);

} // namespace linkGridAccessibility

} // namespace tessarly
