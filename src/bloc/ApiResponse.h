#pragma once

#include "Status.h"
#include "storage/ApiData.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessarly {

/// One event on a list channel: loading, completed (with the list) or error (with the text).
struct ApiResponse
{
    Status status = Status::loading;
    std::optional<QList<ApiData>> data;
    std::optional<QString> message;

    static ApiResponse loading(const QString& message);       // message "Memuat..." in practice
    static ApiResponse completed(const QList<ApiData>& data); // message "" (empty, not absent)
    static ApiResponse error(const QString& message);

    /// Diagnostic form: "Status : " + status + " \n Message : " + message + " \n Data : " + data,
    /// with "null" for an absent message or payload.
    QString toString() const;
};

} // namespace tessarly
