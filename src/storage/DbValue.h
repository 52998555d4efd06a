#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace tessarly {

/// One value of a result row, as SQLite returned it: an integer (64-bit), a real, a text
/// (kept as the UTF-8 bytes SQLite gave, so columns nobody reads cost no conversion), a byte
/// string or NULL.
struct DbValue
{
    enum class Kind
    {
        Null,
        Integer,
        Real,
        Text,
        Blob
    };

    Kind kind = Kind::Null;
    qint64 integer = 0;
    double real = 0.0;
    QByteArray bytes; // Text: UTF-8; Blob: the raw bytes

    static DbValue null() { return {}; }
    static DbValue fromInteger(qint64 v) { return {Kind::Integer, v, 0.0, {}}; }
    static DbValue fromReal(double v) { return {Kind::Real, 0, v, {}}; }
    static DbValue fromText(const QString& v) { return {Kind::Text, 0, 0.0, v.toUtf8()}; }
    static DbValue fromBlob(QByteArray v) { return {Kind::Blob, 0, 0.0, std::move(v)}; }

    bool isNull() const { return kind == Kind::Null; }
    QString text() const { return QString::fromUtf8(bytes); }
    /// "integer", "real", "text", "byte string" or "NULL": used in conversion failure texts.
    static QString kindName(Kind kind);
};

/// The one list of what a statement argument may be, shared by the binder, the worker's
/// refusal and the error texts: an integer (int, unsigned int or 64-bit), a real, a text, a
/// byte string or NULL (an invalid or null QVariant). Any other kind (a boolean, a date, a
/// list ...) gives nullopt and is refused before anything is executed.
std::optional<DbValue::Kind> bindableKind(const QVariant& value);

class DbRowView;

/// The rows of one statement (column names once, values row by row) together with what a
/// write statement reports: the number of rows changed and the last inserted row id.
struct DbResult
{
    QList<QByteArray> columns;
    std::vector<DbValue> values; // row-major, columns.size() values per row
    int changes = 0;
    qint64 lastInsertRowId = 0;
    qint64 streamedRows = 0; // rows handed to a row sink instead of being kept

    int rowCount() const
    {
        return columns.isEmpty() ? 0 : int(values.size() / size_t(columns.size()));
    }
    /// Index of the named column, or -1.
    int columnIndex(QLatin1StringView name) const;
    DbRowView row(int index) const;
    /// Appends one row; `row` holds one value per column.
    void appendRow(std::vector<DbValue> row);
};

/// One row of a DbResult, read by column name (a column the row lacks reads as NULL).
class DbRowView
{
public:
    DbRowView(const DbResult& result, int row) : m_result(&result), m_row(row) {}

    /// The value of the named column; nullptr when the row has no such column.
    const DbValue* value(QLatin1StringView column) const;

private:
    const DbResult* m_result;
    int m_row;
};

} // namespace tessarly
