#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace tessarly {

/// A statement text with the arguments for its "?" marks, in order of appearance.
struct SqlStatement
{
    QString sql;
    QVariantList arguments;
};

/// Builds the statements of the link table. A column value that is an invalid (null) QVariant
/// is absent: it is written as the literal NULL and not bound.
namespace SqlBuilder {

/// "SELECT * FROM api_link[ WHERE <where>][ ORDER BY <orderBy>]". `orderBy` is put into the
/// statement as it is, so it must be one of the program's own ordering terms, never user input.
SqlStatement query(const QString& where, const QVariantList& whereArguments,
                   const QString& orderBy);
/// "INSERT OR IGNORE INTO api_link (<keys>) VALUES (<? or NULL ...>)".
SqlStatement insert(const QList<QPair<QString, QVariant>>& values);
/// "UPDATE OR IGNORE api_link SET <key = ? or key = NULL, ...> WHERE id=?".
SqlStatement update(const QList<QPair<QString, QVariant>>& values, qint64 id);
/// "DELETE FROM api_link WHERE id = ?".
SqlStatement remove(qint64 id);

} // namespace SqlBuilder

} // namespace tessarly
