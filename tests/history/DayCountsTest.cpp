#include "history/DayCounts.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <vector>

using namespace tessarly::history;

namespace {

/// One add() of a script: minute, probes, failures.
struct Step
{
    qint64 minute = 0;
    int count = 0;
    int failures = 0;
};
using Script = std::vector<Step>;

constexpr qint64 day = DayCounts::minutesPerDay;
constexpr qint64 m0 = 29'537'000; // a minute of 2026

/// The day of minutes as plainly as it can be said: a map of minute to counts.
class PlainDay
{
public:
    void add(const Step& s)
    {
        if (s.minute < 0 || (m_newest >= 0 && s.minute <= m_newest - day))
            return;
        if (s.minute > m_newest) {
            m_newest = s.minute;
            m_minutes.erase(m_minutes.begin(), m_minutes.lower_bound(m_newest - day + 1));
        }
        auto& [count, failures] = m_minutes[s.minute];
        count = std::clamp<qint64>(count + s.count, 0, DayCounts::maxCount);
        failures = std::clamp<qint64>(failures + s.failures, 0, DayCounts::maxCount);
    }
    DayCounts::Totals totals(qint64 now) const
    {
        DayCounts::Totals sum;
        if (m_newest < 0)
            return sum;
        const qint64 first = std::max(now, m_newest) - day + 1;
        const qint64 last = std::min(now, m_newest);
        for (const auto& [minute, counts] : m_minutes) {
            if (minute >= first && minute <= last) {
                sum.count += counts.first;
                sum.failures += counts.second;
            }
        }
        return sum;
    }
    qint64 newest() const { return m_newest; }

private:
    qint64 m_newest = -1;
    std::map<qint64, std::pair<qint64, qint64>> m_minutes;
};

/// A link probed `perMinute` times a minute from `from` for `minutes`, failing in the minutes
/// `failing` says.
Script probed(qint64 from, qint64 minutes, int perMinute, bool (*failing)(qint64) = nullptr)
{
    Script script;
    for (qint64 m = from; m < from + minutes; ++m) {
        const bool fails = failing && failing(m - from);
        for (int i = 0; i < perMinute; ++i)
            script.push_back({m, 1, fails ? 1 : 0});
    }
    return script;
}

Script operator+(Script a, const Script& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

Q_DECLARE_METATYPE(Script)

/// The cards' day of per-minute counts says what a plain map of every minute says, whatever
/// the counts and however the clock moves, and a healthy link holds a byte a minute.
class DayCountsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsEveryMinuteKept_data();
    void sameAsEveryMinuteKept();
    void failuresHoldTheirBytesOnlyWhileInTheDay();
};

void DayCountsTest::sameAsEveryMinuteKept_data()
{
    QTest::addColumn<Script>("script");

    QTest::newRow("healthy for two days") << probed(m0, 2 * day + 7, 60);
    QTest::newRow("failing every other minute")
        << probed(m0, day + 90, 3, [](qint64 m) { return m % 2 == 1; });
    QTest::newRow("some failures within a minute")
        << probed(m0, 30, 4) + Script{{m0 + 5, 1, 1}, {m0 + 5, 2, 2}, {m0 + 29, 1, 1}};
    // Past a byte: a minute of many probes (a card's "Run now" held down, or a day's seeds).
    QTest::newRow("more than a byte holds")
        << probed(m0, 3, 300) + probed(m0 + 1, 1, 255) + Script{{m0 + 2, 254, 254}, {m0 + 2, 1, 1}};
    QTest::newRow("saturates at 65,535")
        << Script{{m0, 70'000, 3}, {m0, 5, 70'000}, {m0 + 1, 65'535, 0}, {m0 + 1, 1, 1}};
    QTest::newRow("a wide minute leaves the day")
        << Script{{m0, 1000, 400}, {m0 + 1, 1, 0}} + probed(m0 + day - 1, 3, 1) +
               Script{{m0 + 2 * day, 260, 0}, {m0 + 2 * day + day - 1, 1, 1}};
    QTest::newRow("the clock goes back within the day")
        << probed(m0 + 100, 10, 2) + probed(m0 + 20, 5, 2, [](qint64) { return true; }) +
               probed(m0 + 105, 2, 2);
    QTest::newRow("older than the day held")
        << probed(m0 + day, 3, 1) + Script{{m0, 1, 1}, {m0 + 1, 9, 9}, {m0 + 2, 300, 300}};
    QTest::newRow("a jump of days") << probed(m0, 50, 2, [](qint64 m) { return m > 40; }) +
                                           probed(m0 + 5 * day, 3, 1) + Script{{m0 + 49, 1, 1}};
    QTest::newRow("a jump of a day and a minute")
        << probed(m0, 3, 1, [](qint64) { return true; }) + probed(m0 + day + 1, 2, 1);
    QTest::newRow("before the epoch and its first day")
        << Script{{-5, 3, 3}, {0, 2, 1}, {1, 1, 0}, {day - 1, 1, 1}, {day, 1, 0}, {-1, 1, 1}};
    QTest::newRow("seeded minutes out of order")
        << Script{{m0 + 10, 58, 2}, {m0 + 3, 60, 0}, {m0 + 700, 61, 61}, {m0 + 1, 59, 0}};
}

void DayCountsTest::sameAsEveryMinuteKept()
{
    QFETCH(Script, script);
    DayCounts counts;
    PlainDay plain;
    QCOMPARE(counts.totals(m0).count, 0);
    for (std::size_t i = 0; i < script.size(); ++i) {
        counts.add(script[i].minute, script[i].count, script[i].failures);
        plain.add(script[i]);
        const bool last = i + 1 == script.size();
        // Every step at the newest minute; the last also later and earlier.
        std::vector<qint64> nows{plain.newest()};
        if (last) {
            for (qint64 offset : {-day, -3LL, 1LL, 59LL, day - 1, day, day + 1, 3 * day})
                nows.push_back(plain.newest() + offset);
        }
        for (const qint64 now : nows) {
            const DayCounts::Totals have = counts.totals(now);
            const DayCounts::Totals want = plain.totals(now);
            if (have.count != want.count || have.failures != want.failures) {
                QFAIL(qPrintable(QStringLiteral("step %1 (minute %2), now %3: %4/%5, want %6/%7")
                                     .arg(i)
                                     .arg(script[i].minute)
                                     .arg(now)
                                     .arg(have.count)
                                     .arg(have.failures)
                                     .arg(want.count)
                                     .arg(want.failures)));
            }
        }
    }
    QCOMPARE(counts.newestMinute(), plain.newest());
}

void DayCountsTest::failuresHoldTheirBytesOnlyWhileInTheDay()
{
    DayCounts counts;
    QCOMPARE(counts.heldBytes(), 0);
    for (qint64 m = m0; m < m0 + 2 * day; ++m)
        counts.add(m, 60, 0);
    QCOMPARE(counts.heldBytes(), day);
    counts.add(m0 + 2 * day, 60, 1);
    QCOMPARE(counts.heldBytes(), 2 * day);
    // The failure is still in the day one minute before it leaves, and with it its bytes.
    for (qint64 m = m0 + 2 * day + 1; m < m0 + 3 * day; ++m)
        counts.add(m, 60, 0);
    QCOMPARE(counts.heldBytes(), 2 * day);
    QCOMPARE(counts.totals(m0 + 3 * day - 1).failures, 1);
    counts.add(m0 + 3 * day, 60, 0);
    QCOMPARE(counts.totals(m0 + 3 * day).failures, 0);
    QCOMPARE(counts.heldBytes(), day);
}

QTEST_MAIN(DayCountsTest)
#include "DayCountsTest.moc"
