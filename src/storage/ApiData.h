#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

namespace tessarly {

class DbRowView;

/// One stored link. The three durations stay text, exactly as typed or read back; the
/// monitoring code parses them where it needs numbers.
struct ApiData
{
    std::optional<qint64> id;
    std::optional<QString> nama;
    std::optional<QString> url;
    QString time;
    std::optional<qint64> status;
    std::optional<QString> errorDuration;
    std::optional<QString> executionTime;

    /// Converts one result row; throws on a value of the wrong kind for its column.
    static ApiData fromDb(const DbRowView& row);

    /// Column values in column order: id, nama, url, time, status, error_duration,
    /// execution_time, created_at, update_at. Absent fields are null QVariants.
    QList<QPair<QString, QVariant>> toMapForDb() const;

    friend bool operator==(const ApiData&, const ApiData&) = default;
};

} // namespace tessarly
