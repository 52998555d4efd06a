/*
 * Assembles SQL text and its argument list side by side, so that the "?" marks and the arguments
 * agree in number and order. Column names and clauses go into the text as they are; only values
 * are bound.
 */
#include "SqlBuilder.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tessarly::SqlBuilder {

SqlStatement query(const QString& where, const QVariantList& whereArguments, const QString& orderBy)
{
    SqlStatement statement;
    statement.sql = u"SELECT * FROM api_link"_s;
    // Without a condition the arguments are left out too, since no mark would take them.
    if (!where.isEmpty()) {
        statement.sql += u" WHERE "_s + where;
        statement.arguments = whereArguments;
    }
    if (!orderBy.isEmpty())
        statement.sql += u" ORDER BY "_s + orderBy;
    return statement;
}

SqlStatement insert(const QList<QPair<QString, QVariant>>& values)
{
    SqlStatement statement;
    QStringList keys;
    QStringList marks;
    for (const auto& [key, value] : values) {
        keys << key;
        // A key gets a mark either way: a = 5 and an invalid b give "(a, b) VALUES (?, NULL)" with
        // one argument.
        if (value.isValid()) {
            marks << u"?"_s;
            statement.arguments << value;
        } else {
            marks << u"NULL"_s;
        }
    }
    statement.sql = u"INSERT OR IGNORE INTO api_link ("_s + keys.join(u", "_s) + u") VALUES ("_s +
                    marks.join(u", "_s) + u')';
    return statement;
}

SqlStatement update(const QList<QPair<QString, QVariant>>& values, qint64 id)
{
    SqlStatement statement;
    QStringList sets;
    for (const auto& [key, value] : values) {
        if (value.isValid()) {
            sets << key + u" = ?"_s;
            statement.arguments << value;
        } else {
            sets << key + u" = NULL"_s;
        }
    }
    statement.sql = u"UPDATE OR IGNORE api_link SET "_s + sets.join(u", "_s) + u" WHERE id=?"_s;
    // The id comes last because its mark follows those of the SET list.
    statement.arguments << qlonglong(id);
    return statement;
}

SqlStatement remove(qint64 id)
{
    return {u"DELETE FROM api_link WHERE id = ?"_s, {qlonglong(id)}};
}

} // namespace tessarly::SqlBuilder
