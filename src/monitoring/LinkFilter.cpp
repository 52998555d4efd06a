/*
 * Maps probe outcomes to the find bar's states, then counts and orders the entries by them. Both
 * list functions apply the same query, but only filteredOrder() narrows by state, so the counts
 * still cover the states it leaves out.
 */
#include "LinkFilter.h"

#include "probe/LinkCycle.h"

#include <algorithm>

namespace tessarly {

ShownState shownStateOf(const LinkCycle* cycle)
{
    // A null cycle is treated like one without an outcome yet: both give Pending.
    const std::optional<CycleState> outcome = cycle ? cycle->lastOutcome() : std::nullopt;
    if (!outcome)
        return ShownState::Pending;
    return *outcome == CycleState::Failed ? ShownState::Down : ShownState::Up;
}

StateCounts countStates(const QList<FilterEntry>& entries, const FindQuery& query)
{
    StateCounts counts;
    for (const FilterEntry& entry : entries) {
        if (!query.matches(entry.folded))
            continue;
        // Each match adds to `all` and to one state, so `all` stays the sum of the other three.
        ++counts.all;
        switch (entry.state) {
        case ShownState::Down:
            ++counts.down;
            break;
        case ShownState::Pending:
            ++counts.pending;
            break;
        case ShownState::Up:
            ++counts.up;
            break;
        }
    }
    return counts;
}

QList<qsizetype> filteredOrder(const QList<FilterEntry>& entries, const FindQuery& query,
                               std::optional<ShownState> only, LinkOrder order)
{
    QList<qsizetype> shown;
    shown.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const FilterEntry& entry = entries.at(i);
        if (only && entry.state != *only)
            continue;
        if (query.matches(entry.folded))
            shown.append(i);
    }
    switch (order) {
    case LinkOrder::AsListed:
        break;
    case LinkOrder::DownFirst:
        // The indices are still ascending here, so a stable split keeps list order within both
        // groups: Up, Down, Pending, Down gives 1, 3, 0, 2.
        std::stable_partition(shown.begin(), shown.end(),
                              [&](qsizetype i) { return entries.at(i).state == ShownState::Down; });
        break;
    case LinkOrder::ByName:
        std::stable_sort(shown.begin(), shown.end(), [&](qsizetype a, qsizetype b) {
            return entries.at(a).foldedName < entries.at(b).foldedName;
        });
        break;
    }
    return shown;
}

} // namespace tessarly
