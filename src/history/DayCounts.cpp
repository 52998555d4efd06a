/*
 * Keeps a running count and failure count for each minute of the latest day, in a ring of slots
 * that later minutes reuse. A slot takes one byte per figure, and the few that outgrow it move to
 * a short side list, marked by wideMark in the count byte. add() alone moves the newest minute on,
 * emptying the slots it passes, and totals() sums what is still in the day.
 */
#include "history/DayCounts.h"

#include <algorithm>

namespace tessarly::history {

namespace {

// The sum is taken in 64 bits, so it cannot overflow before the clamp; a full count stays at
// maxCount instead of wrapping round.
quint16 saturated(quint16 have, int more)
{
    return quint16(std::clamp<qint64>(qint64(have) + more, 0, DayCounts::maxCount));
}

} // namespace

// The pointer leads into m_wide, so it holds only until that list next changes.
const DayCounts::Wide* DayCounts::wideAt(int slot) const
{
    const auto found = std::find_if(m_wide.cbegin(), m_wide.cend(),
                                    [slot](const Wide& w) { return w.slot == slot; });
    return found == m_wide.cend() ? nullptr : &*found;
}

quint16 DayCounts::countAt(int slot) const
{
    if (!m_counts)
        return 0;
    const quint8 narrow = m_counts[std::size_t(slot)];
    if (narrow != wideMark)
        return narrow;
    const Wide* wide = wideAt(slot);
    return wide ? wide->count : 0;
}

quint16 DayCounts::failuresAt(int slot) const
{
    if (m_counts && m_counts[std::size_t(slot)] == wideMark) {
        const Wide* wide = wideAt(slot);
        return wide ? wide->failures : 0;
    }
    return m_failures ? m_failures[std::size_t(slot)] : 0;
}

// Needs m_counts allocated, which add() does first.
void DayCounts::clear(int slot)
{
    if (m_counts[std::size_t(slot)] == wideMark)
        std::erase_if(m_wide, [slot](const Wide& w) { return w.slot == slot; });
    m_counts[std::size_t(slot)] = 0;
    if (m_failures)
        m_failures[std::size_t(slot)] = 0;
}

void DayCounts::set(int slot, quint16 count, quint16 failures)
{
    const auto at = std::size_t(slot);
    // One large figure moves both: the mark sits in the count byte alone, so failuresAt() looks
    // there to know where to read.
    if (count >= wideMark || failures >= wideMark) {
        const auto found = std::find_if(m_wide.begin(), m_wide.end(),
                                        [slot](const Wide& w) { return w.slot == slot; });
        if (found != m_wide.end()) {
            found->count = count;
            found->failures = failures;
        } else {
            m_wide.push_back({slot, count, failures});
        }
        m_counts[at] = wideMark;
        if (m_failures)
            m_failures[at] = 0;
        return;
    }
    if (m_counts[at] == wideMark)
        std::erase_if(m_wide, [slot](const Wide& w) { return w.slot == slot; });
    m_counts[at] = quint8(count);
    if (failures > 0 && !m_failures)
        m_failures = std::make_unique<quint8[]>(minutesPerDay); // zeroed
    if (m_failures)
        m_failures[at] = quint8(failures);
}

void DayCounts::add(qint64 minute, int count, int failures)
{
    if (minute < 0)
        return; // before the epoch: outside what the slots name
    if (m_newest >= 0 && minute <= m_newest - minutesPerDay)
        return; // older than the day held
    if (!m_counts)
        m_counts = std::make_unique<quint8[]>(minutesPerDay); // zeroed
    if (minute > m_newest) {
        // The slots of the minutes passed since the newest start empty; a jump of a day or
        // more empties them all. (Nothing to empty before the first minute: all are zero.)
        if (m_newest >= 0) {
            // From newest 100 to minute 103 this empties 101, 102 and 103; without it their slots
            // would still add in counts from a day before.
            for (qint64 m = std::max(m_newest + 1, minute - minutesPerDay + 1); m <= minute; ++m)
                clear(slotOf(m));
        }
        m_newest = minute;
        // Every failure held has left the day: its bytes go until the next failure.
        if (m_failures && m_lastFailure <= m_newest - minutesPerDay)
            m_failures.reset();
    }
    const int slot = slotOf(minute);
    // Both old figures are read before set() replaces the pair.
    const quint16 newCount = saturated(countAt(slot), count);
    const quint16 newFailures = saturated(failuresAt(slot), failures);
    set(slot, newCount, newFailures);
    if (newFailures > 0)
        m_lastFailure = std::max(m_lastFailure, minute);
}

// Counts the list's capacity, since erased entries do not give their memory back.
qsizetype DayCounts::heldBytes() const
{
    return (m_counts ? minutesPerDay : 0) + (m_failures ? minutesPerDay : 0) +
           qsizetype(m_wide.capacity() * sizeof(Wide));
}

DayCounts::Totals DayCounts::totals(qint64 nowMinute) const
{
    Totals sum;
    if (m_newest < 0)
        return sum;
    // If nowMinute is behind the newest minute, the day still ends at the newest, because older
    // slots have been reused.
    const qint64 first = std::max<qint64>(std::max(nowMinute, m_newest) - minutesPerDay + 1, 0);
    // Slots past the newest minute have not been emptied yet, so the sum stops there.
    const qint64 last = std::min(nowMinute, m_newest);
    for (qint64 m = first; m <= last; ++m) {
        const int slot = slotOf(m);
        sum.count += countAt(slot);
        sum.failures += failuresAt(slot);
    }
    return sum;
}

} // namespace tessarly::history
