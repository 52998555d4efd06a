// A link's secret header while the keyring is slow to answer, on a fake clock: the probe is
// held back, then fails with the keyring's silence after the wait, and a late answer still
// gives the header. The keyring is the tests' in-memory one, made to hang.
#include "app/CheckedRequests.h"
#include "checks/ChecksStore.h"

#include "FakeClock.h"
#include "MemorySecretStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using tessarly::test::FakeClock;
using tessarly::test::MemorySecretStore;

namespace {

constexpr qint64 linkId = 7;

checks::LinkChecks secretHeader(const QString& ref)
{
    checks::HeaderSetting h;
    h.name = u"Authorization"_s;
    h.secret = true;
    h.secretRef = ref;
    checks::LinkChecks c;
    c.headers = {h};
    return c;
}

} // namespace

class CheckedRequestsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aKeyringThatDoesNotAnswerFailsTheProbeInTime();
    void anAnswerInTimeEndsTheWait();
};

void CheckedRequestsTest::aKeyringThatDoesNotAnswerFailsTheProbeInTime()
{
    QTemporaryDir dir;
    checks::ChecksStore store(dir.filePath(u"checks.json"_s));
    QCOMPARE(store.set(linkId, secretHeader(u"header-hung"_s)), QString());
    MemorySecretStore keyring;
    keyring.entries.insert(u"header-hung"_s, u"Bearer late"_s);
    keyring.holdReads = true;
    FakeClock clock;
    CheckedRequests requests(store, keyring, clock);
    QSignalSpy arrived(&requests, &CheckedRequests::secretsArrived);
    QCOMPARE(keyring.reads, 1);

    // Just short of the wait the probe is still held back, not failed.
    clock.advanceSeconds(CheckedRequests::keyringWaitSeconds - 0.001);
    QVERIFY(requests.requestFor(linkId)->deferred);
    QCOMPARE(arrived.count(), 0);

    clock.advanceSeconds(0.001);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(arrived.at(0).at(0).toLongLong(), linkId);
    auto failed = requests.requestFor(linkId);
    QVERIFY(!failed->deferred);
    QCOMPARE(failed->failBeforeStart, u"The keyring did not give the secret of header "
                                      "Authorization: it did not answer within 10 s."_s);
    QVERIFY(failed->headerLines.isEmpty());

    // A change to the link meanwhile does not ask the hung keyring a second time.
    QCOMPARE(store.set(linkId, secretHeader(u"header-hung"_s)), QString());
    QCOMPARE(keyring.reads, 1);
    QCOMPARE(requests.requestFor(linkId)->failBeforeStart, failed->failBeforeStart);

    // The late answer takes effect: the link is probed again, with the header.
    keyring.answerHeldReads();
    QCOMPARE(arrived.count(), 2);
    auto made = requests.requestFor(linkId);
    QVERIFY(!made->deferred);
    QCOMPARE(made->failBeforeStart, QString());
    QCOMPARE(made->headerLines, QList<QByteArray>{"Authorization: Bearer late"});
    QCOMPARE(clock.pendingCount(), 0);
}

void CheckedRequestsTest::anAnswerInTimeEndsTheWait()
{
    QTemporaryDir dir;
    checks::ChecksStore store(dir.filePath(u"checks.json"_s));
    QCOMPARE(store.set(linkId, secretHeader(u"header-quick"_s)), QString());
    MemorySecretStore keyring; // no such entry: the keyring's own refusal is the text
    keyring.holdReads = true;
    FakeClock clock;
    CheckedRequests requests(store, keyring, clock);
    QSignalSpy arrived(&requests, &CheckedRequests::secretsArrived);
    clock.advanceSeconds(1);
    keyring.answerHeldReads();
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(clock.pendingCount(), 0);
    // Past the wait nothing more happens: the keyring's answer stands.
    clock.advanceSeconds(CheckedRequests::keyringWaitSeconds * 2);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(requests.requestFor(linkId)->failBeforeStart,
             u"The keyring did not give the secret of header Authorization: the keyring has "
             "no such secret."_s);
}

QTEST_GUILESS_MAIN(CheckedRequestsTest)
#include "CheckedRequestsTest.moc"
