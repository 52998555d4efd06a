/*
 * Builds the three kinds of list event and renders one as diagnostic text. Each factory sets
 * status, data and message together, so of the three only completed() attaches a list. toString()
 * passes each record of that list through the local helpers.
 */
#include "ApiResponse.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

QString optionalText(const std::optional<QString>& value)
{
    // An absent text and a text that reads "null" come out the same, so the output can't be parsed
    // back reliably.
    return value ? *value : u"null"_s;
}

template <typename T> QString optionalNumber(const std::optional<T>& value)
{
    return value ? QString::number(*value) : u"null"_s;
}

// Diagnostics only: a record as "ApiData(id: 1, nama: ..., ...)".
QString recordText(const ApiData& data)
{
    return u"ApiData(id: "_s + optionalNumber(data.id) + u", nama: "_s + optionalText(data.nama) +
           u", url: "_s + optionalText(data.url) + u", time: "_s + data.time + u", status: "_s +
           optionalNumber(data.status) + u", errorDuration: "_s + optionalText(data.errorDuration) +
           u", executionTime: "_s + optionalText(data.executionTime) + u')';
}

} // namespace

ApiResponse ApiResponse::loading(const QString& message)
{
    return {Status::loading, std::nullopt, message};
}

ApiResponse ApiResponse::completed(const QList<ApiData>& data)
{
    return {Status::completed, data, QString(u""_s)};
}

ApiResponse ApiResponse::error(const QString& message)
{
    return {Status::error, std::nullopt, message};
}

QString ApiResponse::toString() const
{
    QString payload = u"null"_s;
    // A list that is present but empty prints as "[]", an absent one as "null"; two records give
    // "[ApiData(...), ApiData(...)]".
    if (data) {
        QStringList records;
        for (const ApiData& record : *data)
            records << recordText(record);
        payload = u'[' + records.join(u", "_s) + u']';
    }
    return u"Status : "_s + statusText(status) + u" \n Message : "_s + optionalText(message) +
           u" \n Data : "_s + payload;
}

} // namespace tessarly
