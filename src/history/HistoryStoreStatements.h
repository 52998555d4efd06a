#pragma once

// The store's prepared statements, shared by its parts. Internal to the history library.

#include "history/HistoryStore.h"
#include "storage/Sqlite.h"

namespace tessarly::history {

struct HistoryStore::Statements
{
    SqliteStatement insertLink, lastText, insertText, textById, blockAt, upsertBlock, upsertMinute,
        upsertHour, deleteMinute, deleteHour, openIncident, insertIncident, closeIncident,
        retractIncident, forgetLink, pruneBlock, pruneMinute, pruneHour, pruneIncident,
        keepTextFrom, firstBlock, pruneText, dropLink, touchLink, forgetBlock;
};

struct HistoryStore::Samples
{
    int count = 0;
    int failures = 0;
    std::vector<qint64> totals;
};

} // namespace tessarly::history
