#pragma once

#include <QString>
#include <QVariantList>

#include <exception>

namespace tessarly {

/// What the database worker reports about a failed request: SQLite's primary and extended
/// result codes and message, and the statement with its arguments (or the file, for a failed
/// open). It crosses from the worker to the caller as plain data.
struct DbError
{
    int resultCode = 0;   // primary result code, e.g. 19 (SQLITE_CONSTRAINT)
    int extendedCode = 0; // extended result code, e.g. 2067 (SQLITE_CONSTRAINT_UNIQUE)
    QString message;      // SQLite's own message
    QString sql;          // the statement, empty for a failed open
    QVariantList arguments;
    QString path; // the database file, set for a failed open
};

/// A failure reported by SQLite (or a request the worker refused to execute). Its text names
/// the result code, SQLite's message, the extended result code, and the statement with its
/// arguments, e.g.
/// DatabaseException(SQLITE_CONSTRAINT (19): UNIQUE constraint failed: t.id, extended code
/// 1555) sql 'INSERT INTO t (id) VALUES (?)' args [1]
class DatabaseException : public std::exception
{
public:
    explicit DatabaseException(DbError error);

    const DbError& error() const { return m_error; }
    int resultCode() const { return m_error.resultCode; }
    int extendedCode() const { return m_error.extendedCode; }
    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

    /// "SQLITE_BUSY" for 5, "SQLITE_CONSTRAINT" for 19 ...; extended codes map to their
    /// primary name.
    static QString resultCodeName(int code);
    /// Arguments as the error text shows them: [1, 'text', NULL, 2.5, x'0102'].
    static QString argumentsText(const QVariantList& arguments);

private:
    DbError m_error;
    QByteArray m_what;
};

} // namespace tessarly
