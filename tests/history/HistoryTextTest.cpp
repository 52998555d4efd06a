// The history's figures as the window and the cards word them: the uptime share, cut down
// and kept off both ends; the length of a down period; response times in milliseconds.

#include "history/HistoryText.h"

#include <QTest>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;
using namespace tessarly;

// Pins the exact wording of three text functions with tables of inputs and expected strings. Qt
// Test runs each slot ending in _data first, then calls the slot of the same name once for each
// row. The column names and types set there must match what QFETCH asks for, or the run fails.
class HistoryTextTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uptimeText_data();
    void uptimeText();
    void durationText_data();
    void durationText();
    void millisecondsText_data();
    void millisecondsText();
};

void HistoryTextTest::uptimeText_data()
{
    QTest::addColumn<std::optional<double>>("uptime");
    QTest::addColumn<QString>("text");
    QTest::newRow("no probe") << std::optional<double>() << u"\u2014"_s;
    QTest::newRow("no failure") << std::optional<double>(1.0) << u"100 %"_s;
    QTest::newRow("no success") << std::optional<double>(0.0) << u"0 %"_s;
    // 0.9995 has no exact binary form, yet cutting down must not lose a step and give 99.94 %.
    QTest::newRow("exact ratio") << std::optional<double>(1999.0 / 2000.0) << u"99.95 %"_s;
    QTest::newRow("one failure in a million is not 100")
        << std::optional<double>(1.0 - 1e-6) << u"99.99 %"_s;
    // 0.0001 % cut to two decimals would read 0.00 %, so the smallest step is shown instead.
    QTest::newRow("one success in a million is not 0")
        << std::optional<double>(1e-6) << u"0.01 %"_s;
    // 99.996 % rounded to two decimals would read 100.00 %.
    QTest::newRow("cut down, not rounded") << std::optional<double>(0.99996) << u"99.99 %"_s;
    QTest::newRow("half") << std::optional<double>(0.5) << u"50.00 %"_s;
    QTest::newRow("a 30-day ratio") << std::optional<double>(2591999.0 / 2592000.0) << u"99.99 %"_s;
}

void HistoryTextTest::uptimeText()
{
    QFETCH(std::optional<double>, uptime);
    QFETCH(QString, text);
    QCOMPARE(history::uptimeText(uptime), text);
}

void HistoryTextTest::durationText_data()
{
    // Values need the column's exact type, hence the qint64 casts on plain int literals below.
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative is none") << qint64(-5) << u"0 s"_s;
    QTest::newRow("seconds") << qint64(45) << u"45 s"_s;
    QTest::newRow("minutes, seconds in two digits") << qint64(12 * 60 + 5) << u"12 min 05 s"_s;
    // The 59 seconds are dropped, not rounded up to 06 min.
    QTest::newRow("hours, minutes in two digits")
        << qint64(3 * 3600 + 5 * 60 + 59) << u"3 h 05 min"_s;
    QTest::newRow("days and hours") << qint64(2 * 86400 + 4 * 3600 + 59 * 60) << u"2 d 4 h"_s;
    // 106751991167300 days leave 55807 s, which is 15 h and a dropped 30 min 7 s.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"106751991167300 d 15 h"_s;
}

void HistoryTextTest::durationText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(history::durationText(seconds), text);
}

void HistoryTextTest::millisecondsText_data()
{
    QTest::addColumn<qint64>("us");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(-1) << u"\u2014"_s;
    QTest::newRow("under 10 ms") << qint64(812) << u"0.81 ms"_s;
    // 123.456 ms is rounded to one decimal here, unlike the uptime.
    QTest::newRow("under a second") << qint64(123'456) << u"123.5 ms"_s;
    // 1234.567 ms loses its fraction; rounding would give 1,235.
    QTest::newRow("seconds, grouped") << qint64(1'234'567) << u"1,234 ms"_s;
}

void HistoryTextTest::millisecondsText()
{
    QFETCH(qint64, us);
    QFETCH(QString, text);
    QCOMPARE(history::millisecondsText(us), text);
}

// The main function made here sets up no GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(HistoryTextTest)
#include "HistoryTextTest.moc"
