#pragma once

#include "views/FindText.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessarly {

class LinkCycle;

/// A link's state as the Home page's find bar counts it, from the latest outcome its card
/// showed: Down after a failed probe, Up after a successful one (both kept while the next
/// probe runs), Pending before its first outcome.
enum class ShownState
{
    Down,
    Pending,
    Up
};

ShownState shownStateOf(const LinkCycle* cycle);

/// The order of the Home page's cards: the list's own ("As listed"), the down links first
/// (then the others as listed), or by name (accents and case aside; equal names as listed).
enum class LinkOrder
{
    AsListed,
    DownFirst,
    ByName
};

/// What the find bar knows of one card: its folded name and URL, made once, and its state.
struct FilterEntry
{
    QString folded;
    QString foldedName;
    ShownState state = ShownState::Pending;
};

struct StateCounts
{
    qsizetype all = 0;
    qsizetype down = 0;
    qsizetype pending = 0;
    qsizetype up = 0;
    friend bool operator==(const StateCounts&, const StateCounts&) = default;
};

/// The entries matching `query`, counted by state.
StateCounts countStates(const QList<FilterEntry>& entries, const FindQuery& query);

/// The indices of the entries that match `query` and, when given, are in state `only`, in
/// `order`.
QList<qsizetype> filteredOrder(const QList<FilterEntry>& entries, const FindQuery& query,
                               std::optional<ShownState> only, LinkOrder order);

} // namespace tessarly
