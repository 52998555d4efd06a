/*
 * Carries a link import from a file to the storage and into a readable report. The bytes read from
 * disk go to planImportAgainst, which fetches the stored links and plans against their URLs;
 * commitImport then hands the plan's accepted rows to the storage. Planning and committing answer
 * through futures, while reading the file and describing a plan happen at once.
 */
#include "transfer/LinkTransfer.h"

#include "storage/ApiException.h"
#include "storage/DbHelper.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace tessarly::transfer {

namespace {
constexpr int AllStatuses = 99;
// Compared word for word with the exception's message in storedLinks; if the two texts differ, an
// empty table turns into a failed import.
const QString NotFound = u"Data tidak ditemukan"_s;

/// A text from the file on one line, for a report.
QString oneLine(const QString& text)
{
    QString t = text;
    for (QChar& c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return t;
}
} // namespace

QFuture<QList<ApiData>> storedLinks(DbHelper& storage)
{
    return storage.getApi(u"id"_s, AllStatuses)
        .onFailed([](const FetchDataException& e) -> QList<ApiData> {
            // The list query never answers with an empty list; its "nothing found" is one here.
            if (e.message() == NotFound)
                return {};
            // Other failures stay failures: taken as an empty list, they would let URLs already
            // stored pass as new.
            throw e;
        });
}

QSet<QString> urlsOf(const QList<ApiData>& links)
{
    // Links without a URL are left out, and equal URLs collapse into one entry.
    QSet<QString> urls;
    urls.reserve(links.size());
    for (const ApiData& link : links)
        if (link.url)
            urls.insert(*link.url);
    return urls;
}

FileRead readImportFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, u"%1: %2"_s.arg(path, file.errorString())};
    // The one extra byte makes an oversized file recognisable by its length: 67,108,865 bytes
    // instead of 67,108,864. No error is set for it here.
    QByteArray content = file.read(maxImportBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, u"%1: %2"_s.arg(path, file.errorString())};
    return {std::move(content), QString()};
}

QFuture<ImportPlan> planImportAgainst(DbHelper& storage, const QByteArray& content)
{
    // The content is captured by value because the continuation may run after the caller's array
    // is gone.
    return storedLinks(storage).then(
        [content](const QList<ApiData>& stored) { return planImport(content, urlsOf(stored)); });
}

QFuture<QList<ApiData>> commitImport(DbHelper& storage, const ImportPlan& plan)
{
    QList<ApiData> records;
    records.reserve(plan.added.size());
    for (const ImportRow& row : plan.added)
        records.append(row.link);
    return storage.createApis(records);
}

QString planTotals(const ImportPlan& plan)
{
    return u"%1 added, %2 skipped, %3 refused"_s.arg(plan.added.size())
        .arg(plan.skipped.size())
        .arg(plan.refused.size());
}

QStringList describePlan(const ImportPlan& plan)
{
    QStringList lines;
    if (!plan.fileError.isEmpty()) {
        lines << u"cannot import: %1"_s.arg(plan.fileError);
        return lines;
    }
    lines << u"format: %1"_s.arg(formatName(plan.format));
    // The three texts are filled in by one arg() call, so a "%2" inside a URL is not taken for a
    // placeholder.
    for (const ImportRow& row : plan.added)
        lines << u"added    %1: %2 (%3)"_s.arg(row.where, oneLine(row.link.url.value_or(QString())),
                                               oneLine(row.link.nama.value_or(QString())));
    for (const ImportSkip& skip : plan.skipped)
        lines << u"skipped  %1: %2: %3"_s.arg(skip.where, oneLine(skip.url), skip.reason);
    for (const ImportRefusal& refusal : plan.refused)
        lines << u"refused  %1: %2"_s.arg(refusal.where, refusal.reason);
    lines << planTotals(plan);
    return lines;
}

} // namespace tessarly::transfer
