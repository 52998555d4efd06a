/*
 * Checks when the end of a link's certificate is announced, and the file-backed log that keeps
 * this across restarts. The table drives certificateStep alone: the stage already told, the
 * seconds left and the warning days go in, and the notice and the new stage come out. The other
 * tests run CertificateLog on a file in a temporary folder and pass the current time in, so twenty
 * days go by without waiting. The log may put off its writes, so a test that reads the file while
 * the log still lives calls flush() or waits for the file first.
 */
#include "checks/CertificateLog.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace tessarly::checks;
using namespace Qt::StringLiterals;

class CertificateLogTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void steps_data();
    void steps();
    void toldOnceAcrossRestartsAndAnewForANewCertificate();
    void firstSightOfManyLinksIsWrittenTogether();
};

void CertificateLogTest::steps_data()
{
    // QTest wants a row's values to have exactly their column's type: a product with day is
    // qint64, and the bare seconds below carry LL for the same reason.
    constexpr qint64 day = 86400;
    // The stage told so far: 0 is nothing, 1 the warning, 2 the last day.
    QTest::addColumn<int>("told");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<int>("warnDays");
    QTest::addColumn<int>("notice"); // CertificateNotice
    QTest::addColumn<int>("toldAfter");

    const int none = int(CertificateNotice::None);
    const int warning = int(CertificateNotice::Warning);
    const int lastDay = int(CertificateNotice::LastDay);
    QTest::newRow("far off") << 0 << 30 * day << 14 << none << 0;
    // One second more than 14 days (1209601) is still quiet; exactly 14 days (1209600) warns in
    // the next row.
    QTest::newRow("just outside") << 0 << 14 * day + 1 << 14 << none << 0;
    QTest::newRow("crossing the warning") << 0 << 14 * day << 14 << warning << 1;
    QTest::newRow("told already") << 1 << 10 * day << 14 << none << 1;
    QTest::newRow("the last day") << 1 << day << 14 << lastDay << 2;
    // The stage goes from 0 straight to 2, so the skipped warning is not given afterwards.
    QTest::newRow("first seen on its last day: once") << 0 << 3600LL << 14 << lastDay << 2;
    QTest::newRow("last day told") << 2 << 60LL << 14 << none << 2;
    // Zero warning days silence the last day too, and the stage stays 0.
    QTest::newRow("warning off") << 0 << 3600LL << 0 << none << 0;
    QTest::newRow("a long warning") << 0 << 300 * day << 3650 << warning << 1;
}

void CertificateLogTest::steps()
{
    QFETCH(int, told);
    QFETCH(qint64, secondsLeft);
    QFETCH(int, warnDays);
    const CertificateStep step = certificateStep(told, secondsLeft, warnDays);
    QTEST(int(step.notice), "notice");
    QTEST(step.told, "toldAfter");
}

void CertificateLogTest::toldOnceAcrossRestartsAndAnewForANewCertificate()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"certificates.json"_s);
    const QDateTime now(QDate(2027, 3, 1), QTime(12, 0), QTimeZone::utc());
    // With 14 warning days the warning is due from day 6 (20 - 14), the last day from day 19.
    const QDateTime notAfter = now.addDays(20);
    {
        CertificateLog log(path);
        QCOMPARE(log.seen(1, notAfter, now, 14), CertificateNotice::None);
        QCOMPARE(log.seen(1, notAfter, now.addDays(6), 14), CertificateNotice::Warning);
        QCOMPARE(log.seen(1, notAfter, now.addDays(7), 14), CertificateNotice::None);
    }
    CertificateLog log(path);
    const auto record = log.recordFor(1);
    QVERIFY(record);
    QCOMPARE(record->notAfterUtc, notAfter);
    QCOMPARE(record->firstSeenUtc, now);
    QCOMPARE(log.seen(1, notAfter, now.addDays(8), 14), CertificateNotice::None);
    // 23 hours are left.
    QCOMPARE(log.seen(1, notAfter, now.addDays(19).addSecs(3600), 14), CertificateNotice::LastDay);
    // Renewed: its own warnings, from its first sight.
    const QDateTime renewed = now.addDays(30);
    // 10 days and 22 hours are left. The old certificate had reached its last stage, so a warning
    // here shows that a new end date starts over.
    QCOMPARE(log.seen(1, renewed, now.addDays(19).addSecs(7200), 14), CertificateNotice::Warning);
    QCOMPARE(log.recordFor(1)->firstSeenUtc, now.addDays(19).addSecs(7200));
    // A failure's reason is kept with it, written once while it stays the same.
    log.failed(1, u"Untrusted issuer: the server's certificate is self-signed"_s, now);
    QSignalSpy changed(&log, &CertificateLog::changed);
    log.failed(1, u"Untrusted issuer: the server's certificate is self-signed"_s, now.addSecs(60));
    QCOMPARE(changed.size(), 0);
    log.flush();
    const auto reread = CertificateLog(path).recordFor(1);
    QCOMPARE(reread->lastFailure, u"Untrusted issuer: the server's certificate is self-signed"_s);
    // The time stays that of the first report, not the repeat 60 seconds later.
    QCOMPARE(reread->lastFailureUtc, now);
    QCOMPARE(reread->notAfterUtc, renewed);
    // The longest reason is cut where it is kept, and then written once as well.
    const QString longReason = u"TLS failed: "_s + QString(5000, u'x');
    log.failed(1, longReason, now.addSecs(120));
    QCOMPARE(changed.size(), 1);
    // The repeat has to be compared in its cut form: the full 5012 characters would never equal
    // the 1000 kept, and each probe would count as a change.
    log.failed(1, longReason, now.addSecs(180));
    QCOMPARE(changed.size(), 1);
    log.flush();
    QCOMPARE(CertificateLog(path).recordFor(1)->lastFailure.size(), 1000);
    log.remove(1);
    log.flush();
    QVERIFY(!CertificateLog(path).recordFor(1));
}

void CertificateLogTest::firstSightOfManyLinksIsWrittenTogether()
{
    // The first probes of a fleet see every certificate for the first time; the file is
    // written once for all of them, a moment later, not once per link.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"certificates.json"_s);
    const QDateTime now(QDate(2027, 3, 1), QTime(12, 0), QTimeZone::utc());
    CertificateLog log(path);
    for (qint64 id = 1; id <= 2000; ++id)
        log.seen(id, now.addDays(90), now, 14);
    // The event loop has not run since the first seen(), so a delayed write cannot have happened
    // yet; the wait below runs it.
    QVERIFY(!QFile::exists(path));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
    const CertificateLog reread(path);
    for (const qint64 id : {qint64(1), qint64(1000), qint64(2000)})
        QCOMPARE(reread.recordFor(id)->notAfterUtc, now.addDays(90));
}

QTEST_GUILESS_MAIN(CertificateLogTest)
#include "CertificateLogTest.moc"
