// Importing 10,000 links (a plain list, then this program's JSON) into an empty storage and
// exporting them in every format, each step timed from the call to its result on the UI
// thread; with the process's peak memory after each step. Run one step per process to read
// its own peak:
//
//   bench_transfer [links] [all|list|json|export]   (a temporary Documents folder, never
//                                                   ~/Documents; 10,000 links by default)

#include "ProcessStats.h"
#include "TempDocuments.h"
#include "Wait.h"

#include "storage/DbHelper.h"
#include "transfer/LinkTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::transfer;

namespace {

template <typename T> T resultOf(const QFuture<T>& future)
{
    if (!test::waitFor(future, 120'000))
        qFatal("a storage operation did not finish");
    return future.result();
}

void report(const char* what, qint64 ms)
{
    std::printf("%-34s %6lld ms   peak %6.1f MB\n", what, static_cast<long long>(ms),
                bench::statusMb("VmHWM:"));
    std::fflush(stdout);
}

QByteArray urlList(int links)
{
    QByteArray list = "# bench links\n";
    for (int i = 0; i < links; ++i)
        list += "https://service-" + QByteArray::number(i) + ".example.test/api/v1/health\n";
    return list;
}

/// Plans and stores `content`; the time of both and what was added.
qsizetype importTimed(DbHelper& storage, const QByteArray& content, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    const ImportPlan plan = resultOf(planImportAgainst(storage, content));
    const QList<ApiData> stored = resultOf(commitImport(storage, plan));
    report(what, clock.elapsed());
    return stored.size();
}

void removeAll(DbHelper& storage)
{
    for (const ApiData& link : resultOf(storedLinks(storage)))
        resultOf(storage.removeApi(*link.id));
}

} // namespace

int main(int argc, char* argv[])
{
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int links = args.size() > 1 ? args.at(1).toInt() : 10'000;
    const QString step = args.size() > 2 ? args.at(2) : u"all"_s;

    DbHelper storage;
    resultOf(storedLinks(storage)); // opens (creates) the database before any timing
    std::printf("%d links, step %s; peak at start %.1f MB\n", links, qPrintable(step),
                bench::statusMb("VmHWM:"));

    const QByteArray list = urlList(links);
    if (step == u"all"_s || step == u"list"_s || step == u"json"_s || step == u"export"_s) {
        if (step == u"json"_s) {
            // The JSON file is made from a list stored first; then the table is emptied.
            importTimed(storage, list, "(seed: import plain list)");
            const QByteArray json = exportLinks(resultOf(storedLinks(storage)), ExportFormat::Json)
                                        .files.first()
                                        .content;
            removeAll(storage);
            std::printf("JSON file: %lld bytes\n", static_cast<long long>(json.size()));
            const qsizetype added = importTimed(storage, json, "import JSON");
            std::printf("stored %lld\n", static_cast<long long>(added));
            return added == links ? 0 : 1;
        }
        const qsizetype added = importTimed(storage, list, "import plain list");
        std::printf("stored %lld\n", static_cast<long long>(added));
        if (added != links)
            return 1;
        if (step == u"list"_s)
            return 0;
    }
    QTemporaryDir out;
    for (const ExportFormat format :
         {ExportFormat::Json, ExportFormat::Csv, ExportFormat::Prometheus, ExportFormat::Gatus}) {
        QElapsedTimer clock;
        clock.start();
        const QList<ApiData> stored = resultOf(storedLinks(storage));
        const ExportResult result = exportLinks(stored, format);
        const QString path = QDir(out.path()).filePath(exportFormatName(format));
        const QString error = writeExport(result, format, path);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        qint64 bytes = 0;
        for (const ExportFile& f : result.files)
            bytes += f.content.size();
        const QByteArray what = "export " + exportFormatName(format).toUtf8() + " (" +
                                QByteArray::number(bytes / 1024) + " KiB)";
        report(what.constData(), clock.elapsed());
    }
    return 0;
}
