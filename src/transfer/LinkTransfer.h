#pragma once

#include "transfer/LinkExport.h"
#include "transfer/LinkImport.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>

namespace tessarly {
class DbHelper;
}

namespace tessarly::transfer {

/// Every stored link, oldest first; an empty table gives an empty list (not a failure).
QFuture<QList<ApiData>> storedLinks(DbHelper& storage);

/// The URLs of `links`, as the import compares them with a file's.
QSet<QString> urlsOf(const QList<ApiData>& links);

/// Reads the file at `path` (at most maxImportBytes); the error in plain words on failure.
struct FileRead
{
    QByteArray content;
    QString error;
};
FileRead readImportFile(const QString& path);

/// Works out what importing `content` would do against the links stored now.
QFuture<ImportPlan> planImportAgainst(DbHelper& storage, const QByteArray& content);

/// Stores the plan's links in one transaction: all of them, or on a storage error none.
/// Returns what was stored.
QFuture<QList<ApiData>> commitImport(DbHelper& storage, const ImportPlan& plan);

/// One line per added, skipped and refused row, then the totals; what the command line prints
/// and the window's preview shows.
QStringList describePlan(const ImportPlan& plan);
/// "3 added, 1 skipped, 2 refused".
QString planTotals(const ImportPlan& plan);

} // namespace tessarly::transfer
