#pragma once

// The store's prepared statements, shared by its parts. Internal to the history library.

#include "history/HistoryStore.h"
#include "storage/Sqlite.h"

#include <chrono>

namespace tessarly::history {

struct HistoryStore::Statements
{
    SqliteStatement insertLink, lastText, insertText, textById, blockAt, upsertBlock, upsertMinute,
        upsertHour, deleteMinute, deleteHour, openIncident, insertIncident, closeIncident,
        retractIncident, forgetLink, pruneBlock, pruneMinute, pruneHour, pruneIncident,
        keepTextFrom, firstBlock, pruneText, dropLink, touchLink, forgetBlock, firstMinute,
        firstHour;
};

/// The steady clock in milliseconds, for the time between checkpoints only (its zero is the
/// machine's boot, so it is never compared with anything but another reading).
inline qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct HistoryStore::Samples
{
    int count = 0;
    int failures = 0;
    std::vector<qint64> totals;
};

} // namespace tessarly::history
