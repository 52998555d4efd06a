// tessarly --import FILE and tessarly --export FORMAT PATH as a user runs them: the real
// program in child processes on a temporary Documents folder, their output and exit codes,
// and an import while a window runs for the same database.
#include "app/SingleInstance.h"

#include "TempDocuments.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

// Upper limit in milliseconds for a child to finish, and for the window to begin listening; a
// normal run ends much sooner.
constexpr int runMs = 30'000;

// Starts from the system environment, so that the child still finds its libraries, and points the
// home folder at the temporary one. XDG_CONFIG_HOME is set as well, because an inherited value
// would take precedence over HOME/.config and lead to the user's real settings. The offscreen
// platform lets the window run without a display.
QProcessEnvironment environment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    return env;
}

struct Run
{
    // Stays -1 if the child fails to start or runs out of time, and becomes -2 if it crashes; no
    // case expects either value.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end and collects both channels apart. The arguments go over as a list
// without a shell, so paths need no quoting.
Run run(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment(TempDocuments::current()->homePath()));
    process.start(QStringLiteral(TESSARLY_BINARY), arguments);
    Run r;
    if (!process.waitForFinished(runMs)) {
        // The second wait lets the killed child be reaped before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        r.err = u"<did not finish>"_s;
        return r;
    }
    // After a crash exitCode() has no meaning, so it is read for a normal exit alone.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Ends the run with qFatal on failure, since QVERIFY returns without a value and cannot be used in
// a function that returns a QString. The file is closed on return, so a child started afterwards
// reads the full content.
QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = QDir(TempDocuments::current()->homePath()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The SingleInstance serves here to work out the name; claim() is not called, so the probe does
// not compete with the window for it. The connection is dropped without a request being sent.
bool instanceListens()
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstance(TempDocuments::current()->databasePath()).serverName());
    const bool up = socket.waitForConnected(200);
    socket.abort();
    return up;
}

} // namespace

// The cases depend on their order: commands() leaves three links in the database, and
// exportWritesTheFiles() counts on finding exactly those.
class TransferCommandTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commands_data();
    void commands();
    void exportWritesTheFiles();
    void importWhileTheWindowRuns();
};

// Exit codes as the rows expect them: 0 when no row was refused, 1 when the file cannot be read or
// written, 2 for wrong usage, and 3 when the import ran but refused some rows.
void TransferCommandTest::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("file"); // written to <home>/in.txt and named by "IN"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a piece of stdout (or of stderr for failures)

    // The cases run in order on one database.
    const QByteArray list("# two links\nhttps://a.test/\nhttps://b.test/\n");
    QTest::newRow("import a list")
        << QStringList{u"--import"_s, u"IN"_s} << list << 0 << u"2 added, 0 skipped, 0 refused"_s;
    QTest::newRow("again: both skipped")
        << QStringList{u"--import"_s, u"IN"_s} << list << 0 << u"0 added, 2 skipped, 0 refused"_s;
    QTest::newRow("some rows refused")
        << QStringList{u"--import"_s, u"IN"_s}
        << QByteArray("url,interval\nhttps://c.test/,10\nhttps://d.test/,-1\n") << 3
        << u"refused  line 3: \"Durasi(detik)\" is \"-1\""_s;
    QTest::newRow("missing file") << QStringList{u"--import"_s, u"/nonexistent/links.txt"_s}
                                  << QByteArray() << 1 << u"cannot import"_s;
    QTest::newRow("broken JSON") << QStringList{u"--import"_s, u"IN"_s}
                                 << QByteArray("{\"links\": [") << 1
                                 << u"the JSON cannot be read"_s;
    QTest::newRow("import without a file")
        << QStringList{u"--import"_s} << QByteArray() << 2 << u"usage:"_s;
    QTest::newRow("unknown export format")
        << QStringList{u"--export"_s, u"xml"_s, u"/tmp/x"_s} << QByteArray() << 2 << u"usage:"_s;
    QTest::newRow("export to a place that cannot be written")
        << QStringList{u"--export"_s, u"json"_s, u"/nonexistent/dir/links.json"_s} << QByteArray()
        << 1 << u"cannot export"_s;
}

void TransferCommandTest::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    // The file is written just for rows that name it; the placeholder becomes its full path.
    if (arguments.contains(u"IN"_s))
        arguments.replace(arguments.indexOf(u"IN"_s), writeFile(u"in.txt"_s, file));
    const Run r = run(arguments);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
    // Codes 1 and 2 explain themselves on stderr. Code 3 belongs with 0 here, because a partly
    // refused import still prints its report on stdout.
    QVERIFY2((exitCode == 1 || exitCode == 2 ? r.err : r.out).contains(output),
             qPrintable(r.out + r.err));
}

void TransferCommandTest::exportWritesTheFiles()
{
    const QString home = TempDocuments::current()->homePath();
    const Run json = run({u"--export"_s, u"json"_s, home + u"/out.json"_s});
    QVERIFY2(json.exitCode == 0, qPrintable(json.out + json.err));
    QFile file(home + u"/out.json"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("\"url\": \"https://a.test/\""));
    QVERIFY(content.contains("\"url\": \"https://c.test/\""));

    // This format is given a folder, not a file name, and puts three files in it.
    const Run prometheus = run({u"--export"_s, u"prometheus"_s, home + u"/prom"_s});
    QVERIFY2(prometheus.exitCode == 0, qPrintable(prometheus.out + prometheus.err));
    for (const QString& name : {u"blackbox.yml"_s, u"targets.json"_s, u"prometheus.yml"_s})
        QVERIFY2(QFile::exists(home + u"/prom/"_s + name), qPrintable(name));
    QVERIFY(prometheus.out.contains(u"exported 3 links as prometheus"_s));
    QVERIFY(prometheus.out.contains(u"at most 5 redirects"_s));

    // The exported list imports back as three duplicates.
    const Run back = run({u"--import"_s, home + u"/out.json"_s});
    // Skipped duplicates do not count as a failure, so the exit code is still 0.
    QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
    QVERIFY(back.out.contains(u"0 added, 3 skipped, 0 refused"_s));
}

void TransferCommandTest::importWhileTheWindowRuns()
{
    // If a check below fails and returns early, the destructor of QProcess kills the window, so no
    // child outlives the case.
    QProcess window;
    window.setProcessEnvironment(environment(TempDocuments::current()->homePath()));
    window.setProcessChannelMode(QProcess::MergedChannels);
    window.start(QStringLiteral(TESSARLY_BINARY), {});
    QVERIFY(window.waitForStarted());
    // waitForStarted() tells just that the process exists. The import has to find a listening
    // instance, or its output would not mention the running window.
    QTRY_VERIFY_WITH_TIMEOUT(instanceListens(), runMs);

    // The import writes the file beside the running window, which is told where to look.
    const Run r = run({u"--import"_s, writeFile(u"more.txt"_s, "https://e.test/\n")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY(r.out.contains(u"1 added"_s));
    QVERIFY(r.out.contains(u"Tessarly is running"_s));
    QCOMPARE(window.state(), QProcess::Running);

    window.terminate();
    QVERIFY(window.waitForFinished(runMs));
    // The same link is now skipped, which shows that the first import was stored and outlasted the
    // window's own shutdown.
    const Run again = run({u"--import"_s, writeFile(u"more.txt"_s, "https://e.test/\n")});
    QVERIFY(again.out.contains(u"0 added, 1 skipped"_s));
}

TESSARLY_TEMP_DOCUMENTS_MAIN(TransferCommandTest)
#include "TransferCommandTest.moc"
