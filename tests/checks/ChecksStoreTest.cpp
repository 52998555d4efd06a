#include "checks/ChecksStore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tessarly::checks;
using namespace Qt::StringLiterals;

namespace {

LinkChecks bodyCheck(const QString& keyword)
{
    LinkChecks c;
    c.bodyContains = keyword;
    return c;
}

LinkChecks muted()
{
    LinkChecks c;
    c.muted = true;
    return c;
}

} // namespace

class ChecksStoreTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsChecksAcrossRestartsWithoutSecrets();
    void unreadableFileIsKeptAside();
    void unwritableFolderChangesNothing();
};

void ChecksStoreTest::keepsChecksAcrossRestartsWithoutSecrets()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sub/checks.json"_s);
    LinkChecks c;
    HeaderSetting secret;
    secret.name = u"Authorization"_s;
    secret.value = u"Bearer s3cr3t"_s;
    secret.secret = true;
    secret.secretRef = u"header-9"_s;
    c.headers = {secret};
    c.expectStatus = u"401"_s;
    {
        ChecksStore store(path);
        QSignalSpy changed(&store, &ChecksStore::changed);
        QCOMPARE(store.set(7, c), QString());
        QCOMPARE(store.set(8, bodyCheck(u"ok"_s)), QString());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store.set(7, store.checksFor(7)), QString()); // no change, no signal
        QCOMPARE(changed.count(), 2);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("s3cr3t"));
    QVERIFY(content.contains("header-9"));
    QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    ChecksStore again(path);
    QCOMPARE(again.loadError(), QString());
    LinkChecks expected = c;
    expected.headers[0].value.clear();
    QCOMPARE(again.checksFor(7), expected);
    QCOMPARE(again.checksFor(8).bodyContains, u"ok"_s);

    QSignalSpy removed(&again, &ChecksStore::removed);
    again.remove(7);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).value<LinkChecks>().headers.at(0).secretRef, u"header-9"_s);
    again.remove(7); // gone already: nothing
    QCOMPARE(removed.count(), 1);
    // Empty checks are no checks.
    QCOMPARE(again.set(8, {}), QString());
    QVERIFY(!ChecksStore(path).has(8));
    QVERIFY(!ChecksStore(path).has(7));
}

void ChecksStoreTest::unreadableFileIsKeptAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"checks.json"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    ChecksStore store(path);
    QVERIFY(!store.loadError().isEmpty());
    QCOMPARE(store.set(1, muted()), QString());
    QFile aside(path + u".unreadable"_s);
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), QByteArray("{ not json"));
    QVERIFY(ChecksStore(path).checksFor(1).muted);
}

void ChecksStoreTest::unwritableFolderChangesNothing()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(u"file"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder that cannot be made: its parent is a file.
    ChecksStore store(dir.filePath(u"file/checks.json"_s));
    QVERIFY(!store.set(1, muted()).isEmpty());
    QVERIFY(!store.has(1));
}

QTEST_GUILESS_MAIN(ChecksStoreTest)
#include "ChecksStoreTest.moc"
