/*
 * Imports or exports links from the command line and turns the outcome into an exit code.
 * runTransferCommand() checks argv, creates a QCoreApplication and hands over to importFile() or
 * exportTo(). Both wait for the storage's futures with await(), so their steps run strictly in
 * order: read, plan, store and report, or load, convert, write and report. Results go to stdout,
 * failures and the usage text to stderr.
 */
#include "app/TransferCommand.h"

#include "app/ImportedChecks.h"
#include "checks/ChecksStore.h"
#include "checks/SecretStore.h"

#include "app/SingleInstance.h"
#include "app/Tessarly.h"
#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "transfer/LinkTransfer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLocalSocket>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int Usage = 2;
constexpr int SomeRefused = 3;

void out(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
}

// Flushes stdout first, so lines already printed come before the reason when both streams go to
// one terminal.
int fail(const QString& reason)
{
    std::fflush(stdout);
    std::fputs(qPrintable(u"tessarly: "_s + reason + u'\n'), stderr);
    return Failed;
}

int usage()
{
    std::fputs("usage: tessarly --import FILE\n"
               "       tessarly --export json|csv|prometheus|gatus PATH\n",
               stderr);
    return Usage;
}

/// Runs the event loop until the future is done (storage answers arrive on it), then gives
/// its result; its failure is thrown.
template <typename T> T await(const QFuture<T>& future)
{
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        QEventLoop loop;
        // Connected before setFuture(), so a finish right after it cannot be missed.
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    // Rethrows an exception stored in the future; the try blocks below turn it into a printed
    // reason.
    return future.result();
}

/// Whether a Tessarly window runs for this database file now.
bool instanceRunning(const DbHelper& storage)
{
    // The SingleInstance is a temporary made for its server name; claim() is not called on it. The
    // connection below is the whole test: no answer within 200 ms counts as not running.
    const QString name = SingleInstance(Tessarly::instanceKey(storage)).serverName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    const bool up = socket.waitForConnected(200);
    socket.abort();
    return up;
}

int importFile(const QString& path)
{
    const transfer::FileRead file = transfer::readImportFile(path);
    if (!file.error.isEmpty())
        return fail(u"cannot import: "_s + file.error);
    // The file is written directly, whether or not a window runs: SQLite's lock keeps two
    // writers apart (this one waits for the other's statement to end).
    DbHelper storage;
    transfer::ImportPlan plan;
    try {
        plan = await(transfer::planImportAgainst(storage, file.content));
    } catch (...) {
        return fail(u"cannot import: "_s + exceptionText(std::current_exception()));
    }
    if (!plan.fileError.isEmpty())
        return fail(u"cannot import %1: %2"_s.arg(path, plan.fileError));
    QString checksProblems;
    if (!plan.added.isEmpty()) {
        QList<ApiData> stored;
        try {
            stored = await(transfer::commitImport(storage, plan));
        } catch (...) {
            return fail(u"nothing was imported: "_s + exceptionText(std::current_exception()));
        }
        checks::ChecksStore checks(checks::ChecksStore::defaultPath());
        checks::KeychainSecretStore secrets;
        QObject context;
        checksProblems = await(storeImportedChecks(checks, secrets, &context, plan, stored));
    }
    for (const QString& line : transfer::describePlan(plan))
        out(line);
    // One problem per line, empty when there is nothing to report. The links are stored by now, so
    // these problems do not change the exit code.
    if (!checksProblems.isEmpty()) {
        out(u"imported, but not all checks were kept:"_s);
        for (const QString& line : checksProblems.split(u'\n'))
            out(u"  "_s + line);
    }
    if (!plan.added.isEmpty() && instanceRunning(storage))
        out(u"Tessarly is running: its pages show the new links at their next load "
            u"(\"Reload\", or switching pages)."_s);
    std::fflush(stdout);
    // Example: 5 links added and 2 rows refused gives 3; 5 added and none refused gives 0.
    return plan.refused.isEmpty() ? Done : SomeRefused;
}

int exportTo(const QString& formatName, const QString& path)
{
    // Checked before the storage is created, so a mistyped format ends with the usage text and
    // exit code 2.
    const auto format = transfer::exportFormatFromName(formatName);
    if (!format)
        return usage();
    DbHelper storage;
    QList<ApiData> links;
    try {
        links = await(transfer::storedLinks(storage));
    } catch (...) {
        return fail(u"cannot export: "_s + exceptionText(std::current_exception()));
    }
    transfer::ChecksById byId;
    const checks::ChecksStore checks(checks::ChecksStore::defaultPath());
    for (const qint64 id : checks.linkIds())
        byId.insert(id, checks.checksFor(id));
    const transfer::ExportResult result = transfer::exportLinks(links, *format, byId);
    if (const QString error = transfer::writeExport(result, *format, path); !error.isEmpty())
        return fail(u"cannot export: "_s + error);
    // The count fills %1 first; the two-argument arg() then fills %2 and %3 in one pass, so a path
    // that itself contains %3 is printed unchanged.
    out(u"exported %1 links as %2 to %3"_s.arg(links.size())
            .arg(transfer::exportFormatName(*format), path));
    for (const transfer::ExportFile& f : result.files)
        if (transfer::exportsFolder(*format))
            out(u"  "_s + f.name);
    if (!result.notes.isEmpty()) {
        out(u"not expressible in the other engine (also written as comments):"_s);
        for (const QString& note : result.notes)
            out(u"  - "_s + note);
    }
    std::fflush(stdout);
    return Done;
}

} // namespace

std::optional<int> runTransferCommand(int argc, char* argv[])
{
    // Looked at before any Qt object exists: only these commands run without a window.
    if (argc < 2 ||
        (std::strcmp(argv[1], "--import") != 0 && std::strcmp(argv[1], "--export") != 0))
        return std::nullopt;
    // Has to exist before arguments() and the event loop in await(). It is destroyed when this
    // function returns, so it never meets the QApplication that main() creates.
    QCoreApplication app(argc, argv);
    // The same names as the window's, so both find the same data folder (the links' checks).
    QCoreApplication::setApplicationName(u"Tessarly"_s);
    QCoreApplication::setOrganizationName(u"Tessarly"_s);
    // Without the program name, "--import links.csv" gives 2 entries and "--export csv links.csv"
    // gives 3; other counts end in usage().
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.at(0) == u"--import"_s)
        return args.size() == 2 ? importFile(args.at(1)) : usage();
    return args.size() == 3 ? exportTo(args.at(1), args.at(2)) : usage();
}

} // namespace tessarly
