// "Copy as curl": the command line must give curl exactly the address the probe calls, and no
// address may break out of its quotes. Each case runs the command through a real POSIX shell
// with `curl` replaced by a function that prints its arguments.

#include "history/CurlCommand.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

/// Runs `script` with /bin/sh and returns what it printed (NUL-separated words).
QByteArray runShell(const QString& script)
{
    QProcess sh;
    // The script travels as a single argument after `-c`, with no other shell in between, so the
    // quoting under test is read exactly once, by /bin/sh.
    sh.start(u"/bin/sh"_s, {u"-c"_s, script});
    // False also when the shell never started. The second wait lets a killed shell end before `sh`
    // is destroyed. Both failure paths return a bracketed text instead of output, so the caller's
    // comparison fails and shows it.
    if (!sh.waitForFinished(10000)) {
        sh.kill();
        sh.waitForFinished();
        return "<shell did not finish>";
    }
    // An unbalanced quote ends up here: the shell exits non-zero with a syntax error, and its
    // message becomes the result.
    if (sh.exitStatus() != QProcess::NormalExit || sh.exitCode() != 0)
        return "<shell failed: " + sh.readAllStandardError() + ">";
    return sh.readAllStandardOutput();
}

} // namespace

// Qt Test runs a slot once per row of the table its `_data` namesake fills; the slots without one
// run once.
class CurlCommandTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostileAddressComesBackExact_data();
    void hostileAddressComesBackExact();
    void wholeCommandParsesToTheProbesRequest();
    void pastedLineHoldsNoControlCharacter_data();
    void pastedLineHoldsNoControlCharacter();
    void powerShellForm_data();
    void powerShellForm();
    void nulCannotBeWritten();
    void timeoutInSeconds_data();
    void timeoutInSeconds();
    void linkTimeoutAsTheProbeReadsIt();
};

void CurlCommandTest::hostileAddressComesBackExact_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("plain") << u"https://example.com/api?x=1&y=2"_s;
    QTest::newRow("single quote") << u"http://h/it's"_s;
    QTest::newRow("only quotes") << u"'''"_s;
    QTest::newRow("quote at the ends") << u"'http://h/'"_s;
    QTest::newRow("double quote") << u"http://h/\"x\""_s;
    QTest::newRow("command substitution") << u"http://h/$(touch /tmp/tessarly-pwned)"_s;
    QTest::newRow("back-ticks") << u"http://h/`id`"_s;
    QTest::newRow("variable") << u"http://h/$HOME${PATH}"_s;
    QTest::newRow("spaces") << u"http://h/a b  c"_s;
    // shellQuote keeps line breaks as they are; the percent-encoding tested further down is a
    // matter for curlCommand.
    QTest::newRow("new lines") << u"http://h/a\nb\r\nc\n"_s;
    QTest::newRow("semicolon and pipe") << u"http://h/;rm -rf x | cat && echo"_s;
    // After the C++ escapes the address ends in backslash, quote, backslash, backslash. A
    // backslash is an ordinary character inside POSIX single quotes, so it must come back neither
    // doubled nor lost.
    QTest::newRow("backslashes") << u"http://h/\\'\\\\"_s;
    QTest::newRow("quote then substitution") << u"x'$(id)'y"_s;
    QTest::newRow("globs and braces") << u"http://h/*?[a-z]{1,2}~"_s;
    QTest::newRow("history bang") << u"http://h/!!"_s;
    QTest::newRow("leading dash") << u"-o/tmp/x"_s;
    QTest::newRow("tab and control") << u"http://h/\t\x01\x1b[31m"_s;
    QTest::newRow("non-ASCII") << u"https://bücher.example/路径?q=é"_s;
    // A null string must still give a value, not nullopt; the shell then prints nothing.
    QTest::newRow("empty") << QString();
}

void CurlCommandTest::hostileAddressComesBackExact()
{
    QFETCH(QString, address);
    const std::optional<QString> quoted = history::shellQuote(address);
    QVERIFY(quoted.has_value());
    QCOMPARE(runShell(u"printf %s "_s + *quoted), address.toUtf8());
    // Nothing ran: the file the substitution would make is not there.
    QVERIFY(!QFile::exists(u"/tmp/tessarly-pwned"_s));
}

void CurlCommandTest::wholeCommandParsesToTheProbesRequest()
{
    // The whole line as a shell reads it: curl's argument list, the address last and whole.
    const QString address = u"http://h/it's $(id) `id` -x"_s;
    const std::optional<QString> command = history::curlCommand(address, 1500);
    QVERIFY(command.has_value());
    QVERIFY(command->startsWith(u"curl "_s));
    // A shell function wins over a program of the same name in PATH, so no request is sent. Each
    // argument ends with a NUL, the one byte an argument cannot hold, which keeps spaces and line
    // breaks inside it unambiguous.
    const QByteArray words =
        runShell(u"curl() { for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }; "_s + *command);
    QList<QByteArray> argv = words.split('\0');
    QCOMPARE(argv.takeLast(), QByteArray()); // after the last NUL
    // Order and number count: an option added to the command has to be added here. The bare `*`
    // also proves its quoting, since the shell would otherwise replace it with file names. `--url`
    // takes the next word as its value, even one that starts with a dash.
    const QList<QByteArray> expected = {
        "-L",          "--max-redirs", "5",         "--proto", "=http,https",   "--proto-redir",
        "=http,https", "--http1.1",    "--noproxy", "*",       "--globoff",     "-H",
        "Accept: */*", "--max-time",   "1.5",       "--url",   address.toUtf8()};
    QCOMPARE(argv, expected);
}

void CurlCommandTest::pastedLineHoldsNoControlCharacter_data()
{
    // Pasted into an interactive shell, a new line ends the command and runs the next one; a
    // ^C or ESC reaches the terminal; bidirectional overrides show a text other than it runs.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("argument"); // what curl gets after the shell read the line
    // Only the control characters are encoded; the space in `touch /tmp` stays and relies on the
    // quotes.
    QTest::newRow("^C and a new line") << u"http://h/\x03\ntouch /tmp/tessarly-pwned"_s
                                       << QByteArray("http://h/%03%0Atouch /tmp/tessarly-pwned");
    QTest::newRow("CR, tab, ESC, DEL")
        << u"http://h/\r\t\x1b[2J\x7f"_s << QByteArray("http://h/%0D%09%1B[2J%7F");
    // Encoding goes by UTF-8 byte, not by character: U+0085 is C2 85 in UTF-8, so one character
    // becomes `%C2%85`.
    QTest::newRow("C1 control") << u"http://h/\u0085\u009b"_s
                                << QByteArray("http://h/%C2%85%C2%9B");
    QTest::newRow("right-to-left override")
        << u"http://h/\u202Egnp.exe"_s << QByteArray("http://h/%E2%80%AEgnp.exe");
    QTest::newRow("isolate and mark")
        << u"http://h/\u2066x\u2069\u200F"_s << QByteArray("http://h/%E2%81%A6x%E2%81%A9%E2%80%8F");
    QTest::newRow("line separator") << u"http://h/a\u2028b"_s << QByteArray("http://h/a%E2%80%A8b");
    QTest::newRow("other text stays") << u"https://bücher.example/路径?q=é&x='y'"_s
                                      << QByteArray("https://bücher.example/路径?q=é&x='y'");
}

void CurlCommandTest::pastedLineHoldsNoControlCharacter()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, argument);
    const std::optional<QString> command = history::curlCommand(address, 0, history::Shell::Posix);
    QVERIFY(command.has_value());
    for (const char32_t c : command->toUcs4()) {
        // Walks code points, not UTF-16 units. A forbidden one stops the test and is named in hex,
        // such as `U+202e`.
        QVERIFY2(c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0x202A && c <= 0x202E) &&
                     !(c >= 0x2066 && c <= 0x2069) && c != 0x200F && c != 0x2028,
                 qPrintable(u"U+"_s + QString::number(uint(c), 16)));
    }
    const QByteArray words =
        runShell(u"curl() { for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }; "_s + *command);
    QList<QByteArray> argv = words.split('\0');
    QCOMPARE(argv.takeLast(), QByteArray());
    // Just the address is compared here; the options before it are pinned by
    // wholeCommandParsesToTheProbesRequest.
    QCOMPARE(argv.last(), argument);
    QVERIFY(!QFile::exists(u"/tmp/tessarly-pwned"_s));
}

void CurlCommandTest::powerShellForm_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << u"https://h/a?x=1&y=$z"_s << u"'https://h/a?x=1&y=$z'"_s;
    QTest::newRow("quote doubled") << u"http://h/it's"_s << u"'http://h/it''s'"_s;
    // PowerShell accepts these characters as single quotes too, so any of them could end the
    // string. Each is doubled with itself, not with a plain quote.
    QTest::newRow("typographic quotes doubled")
        << u"http://h/\u2018a\u2019\u201A\u201B"_s
        << u"'http://h/\u2018\u2018a\u2019\u2019\u201A\u201A\u201B\u201B'"_s;
    QTest::newRow("new line encoded") << u"http://h/a\nb"_s << u"'http://h/a%0Ab'"_s;
}

void CurlCommandTest::powerShellForm()
{
    QFETCH(QString, address);
    QFETCH(QString, quoted);
    // No PowerShell is run; the text itself is compared. Encoding comes before quoting, as in the
    // command checked below.
    QCOMPARE(history::powerShellQuote(history::pasteSafeUrl(address)), quoted);
    const QString command = *history::curlCommand(address, 2000, history::Shell::PowerShell);
    // "curl" alone is Invoke-WebRequest in Windows PowerShell.
    QVERIFY2(command.startsWith(u"curl.exe -L "_s), qPrintable(command));
    // Matching the end of the line shows that nothing follows the address and that 2000 ms is
    // written as `2`.
    QVERIFY2(command.endsWith(u" --max-time 2 --url "_s + quoted), qPrintable(command));
    QVERIFY(!history::powerShellQuote(u"a\0b"_s).has_value());
}

void CurlCommandTest::nulCannotBeWritten()
{
    // No argument of a command line can carry a NUL; the probe never calls such an address.
    QVERIFY(!history::shellQuote(u"http://h/a\0b"_s).has_value());
    // The literal carries its own length, so the NUL really is the tenth and last character. Even
    // there it must be refused, not dropped as the end of a C string.
    QVERIFY(!history::curlCommand(u"http://h/\0"_s, 0).has_value());
}

void CurlCommandTest::timeoutInSeconds_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected"); // empty: no --max-time at all
    QTest::newRow("none") << qint64(0) << QString();
    QTest::newRow("negative means none") << qint64(-5) << QString();
    QTest::newRow("one ms") << qint64(1) << u"0.001"_s;
    // Trailing zeros go: 10 ms is 0.010 s, written `0.01`.
    QTest::newRow("tens") << qint64(10) << u"0.01"_s;
    QTest::newRow("quarter") << qint64(250) << u"0.25"_s;
    QTest::newRow("whole seconds") << qint64(60000) << u"60"_s;
    QTest::newRow("mixed") << qint64(1001) << u"1.001"_s;
    // Nineteen digits are more than a double can hold, so this row fails if the conversion goes
    // through floating point.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"9223372036854775.807"_s;
}

void CurlCommandTest::timeoutInSeconds()
{
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    const QString command = *history::curlCommand(u"http://h/"_s, ms);
    // The space after the number makes the match exact: without it, `0.01` would also accept
    // `0.011`.
    if (expected.isEmpty())
        QVERIFY(!command.contains(u"--max-time"_s));
    else
        QVERIFY2(command.contains(u" --max-time "_s + expected + u" "_s), qPrintable(command));
}

void CurlCommandTest::linkTimeoutAsTheProbeReadsIt()
{
    ApiData link;
    link.url = u"http://h/"_s;
    // The link stores its time-out as text in milliseconds; the blanks around it are ignored, and
    // 2500 becomes `2.5`.
    link.executionTime = u" 2500 "_s;
    QVERIFY(history::curlCommand(link)->contains(u"--max-time 2.5 "_s));
    link.executionTime = std::nullopt; // the probe's default
    QVERIFY(history::curlCommand(link)->contains(u"--max-time 60 "_s));
    link.executionTime = u"soon"_s; // no time-out the probe could use
    QVERIFY(!history::curlCommand(link)->contains(u"--max-time"_s));
    // Twenty digits exceed the qint64 range of about 9.2e18. Such a value counts as unusable, like
    // `soon`: it is neither clamped to the largest number nor replaced by the default 60.
    link.executionTime = u"99999999999999999999"_s;
    QVERIFY(!history::curlCommand(link)->contains(u"--max-time"_s));
}

// Needs no display, as it creates a QCoreApplication. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CurlCommandTest)
#include "CurlCommandTest.moc"
