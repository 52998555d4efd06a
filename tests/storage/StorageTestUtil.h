#pragma once

// Small helpers shared by the storage and loader tests: a raw SQLite handle for preparing and
// inspecting fixture files behind the program's back, a capture of standard output for the
// console lines, and the failure a finished future carries (the wait itself is Wait.h).

#include "storage/ApiException.h"

#include "Wait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QStringList>
#include <QTemporaryFile>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <cstdio>
#include <unistd.h>

namespace tessarly::test {

/// A second connection of our own to a fixture file.
class RawDb
{
public:
    explicit RawDb(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            qFatal("RawDb: cannot open %s", qPrintable(path));
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~RawDb() { sqlite3_close_v2(m_db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    /// Runs statements; returns SQLite's error message, empty on success.
    QString exec(const QString& sql)
    {
        char* error = nullptr;
        sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        const QString text = error ? QString::fromUtf8(error) : QString();
        sqlite3_free(error);
        return text;
    }
    /// Every value of the first column of each row, as text ("NULL" for NULL).
    QStringList column(const QString& sql)
    {
        QStringList values;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            return {QStringLiteral("prepare failed: ") + QString::fromUtf8(sqlite3_errmsg(m_db))};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            values << (sqlite3_column_type(stmt, 0) == SQLITE_NULL
                           ? QStringLiteral("NULL")
                           : QString::fromUtf8(
                                 reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))));
        }
        sqlite3_finalize(stmt);
        return values;
    }
    QString value(const QString& sql)
    {
        const QStringList values = column(sql);
        return values.isEmpty() ? QString() : values.first();
    }
    int userVersion() { return value(QStringLiteral("PRAGMA user_version")).toInt(); }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

/// Captures what the process writes to standard output (fd 1) between construction and
/// text(). Keep it short: Qt Test's own messages would be captured too.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        m_file.open();
        m_saved = dup(1);
        dup2(m_file.handle(), 1);
    }
    ~StdoutCapture() { restore(); }
    QString text()
    {
        restore();
        QFile read(m_file.fileName());
        read.open(QIODevice::ReadOnly);
        return QString::fromUtf8(read.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

/// The failure a finished future carries, or nullptr.
template <typename T> std::exception_ptr failureOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            (void)future.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <typename E, typename T> bool failsWith(QFuture<T> future)
{
    const std::exception_ptr failure = failureOf(future);
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tessarly::test
