// A link to an API that needs a token, added through the form with the token marked secret:
// the token reaches the server on every probe, the wrong JSON field is reported in its own
// words, and the token is in no file the program writes (the data folder, the settings, the
// links and history databases, a JSON export), nor in the export itself but as a placeholder.
// The keyring is the in-memory one of the tests: the test machine has no desktop session.
#include "app/AlertsController.h"
#include "app/AlertsTray.h"
#include "app/CertificateWatch.h"
#include "app/HistoryWindows.h"
#include "app/ImportedChecks.h"
#include "app/RootPage.h"
#include "app/Sidebar.h"
#include "app/Tessarly.h"
#include "app/TransferDialogs.h"
#include "checks/CertificateLog.h"
#include "checks/ChecksJson.h"
#include "checks/ChecksStore.h"
#include "historyview/HistoryView.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "management/ModalTambahApi.h"
#include "management/MoreChecksSection.h"
#include "probe/HttpEngine.h"
#include "probe/LinkWatcher.h"
#include "probe/ProbeOutcomes.h"
#include "probe/ProbeText.h"
#include "storage/DbHelper.h"
#include "transfer/LinkTransfer.h"

#include "MemorySecretStore.h"
#include "ScriptedHttpServer.h"
#include "SheetDriver.h"
#include "TempDocuments.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

constexpr int waitMs = 10000;
const QByteArray token = "tok-s3cret-9f2c";

// Every file under `folder` that holds `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

QByteArray headerOf(const ScriptedHttpServer::Request& request, const QByteArray& name)
{
    for (const auto& [n, v] : request.headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

} // namespace

class ChecksEndToEndTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secretHeaderIsSentAndKeptNowhereElse();
    void keyringThatCannotKeepSecretsSavesNothing();
    void expiringCertificateIsAnnouncedOnce();
    void importKeepsGivenSecretsInTheKeyringOnly();
    void atStartTheKeyringIsAwaitedNotFailed();
    void openHistoryWindowFollowsItsLinksChecks();
};

void ChecksEndToEndTest::secretHeaderIsSentAndKeptNowhereElse()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(u"/health"_s,
                  ScriptedReply::make(200, "application/json", R"({"status":"degraded"})"));

    auto secrets = std::make_unique<MemorySecretStore>();
    MemorySecretStore* keyring = secrets.get();
    const QString exportPath = TempDocuments::current()->homePath() + u"/export.json"_s;
    {
        Tessarly app(*qApp, std::make_unique<DbHelper>(), std::move(secrets));
        QList<ProbeOutcome> outcomes;
        QObject::connect(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown, &app.rootPage(),
                         [&](const ProbeOutcome& o) { outcomes << o; });
        app.show();
        RootPage& window = app.rootPage();
        window.resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Data: add the link, with its token under "More checks".
        QTest::mouseClick(window.sidebar()->entryButton(1), Qt::LeftButton);
        QTRY_VERIFY(window.findChild<DataPage*>() != nullptr);
        QTest::mouseClick(window.findChild<QAbstractButton*>(u"tambahApiButton"_s), Qt::LeftButton);
        BottomSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = SheetDriver::openSheet(window)) != nullptr);
        const SheetDriver form(sheet);
        QVERIFY(form.type({server.url(u"/health"_s), u"Health"_s, u"1"_s, u"1"_s, u"3000"_s}));
        auto* modal = sheet->findChild<ModalTambahApi*>();
        QVERIFY(modal && modal->checksSection());
        QVERIFY(!modal->checksSection()->isVisible()); // collapsed until asked for
        QVERIFY(form.click(u"moreChecksButton"_s));
        QTRY_VERIFY(modal->checksSection()->isVisible());
        QVERIFY(form.click(u"addHeaderButton"_s));
        MoreChecksSection* section = modal->checksSection();
        QTest::keyClicks(section->findChild<QLineEdit*>(u"headerName"_s), u"Authorization"_s);
        QTest::keyClicks(section->findChild<QLineEdit*>(u"headerValue"_s),
                         u"Bearer "_s + QString::fromLatin1(token));
        section->findChild<QCheckBox*>(u"headerSecret"_s)->setChecked(true);
        QCOMPARE(section->findChild<QLineEdit*>(u"headerValue"_s)->echoMode(), QLineEdit::Password);
        QTest::keyClicks(section->findChild<QLineEdit*>(u"jsonPointerField"_s), u"/status"_s);
        QTest::keyClicks(section->findChild<QLineEdit*>(u"jsonEqualsField"_s), u"ok"_s);
        QVERIFY(form.click(u"simpanButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(SheetDriver::openSheet(window) == nullptr, waitMs);
        QCOMPARE(keyring->entries.size(), 1);
        QCOMPARE(keyring->entries.cbegin().value(), u"Bearer "_s + QString::fromLatin1(token));

        // Home: the probe carries the token and fails on the field, in its own words.
        QTest::mouseClick(window.sidebar()->entryButton(0), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty() && !server.requests().isEmpty(), waitMs);
        QCOMPARE(headerOf(server.requests().last(), "Authorization"), "Bearer " + token);
        QCOMPARE(headerOf(server.requests().last(), "Accept"), QByteArray("*/*"));
        QCOMPARE(outcomes.last().failureText, u"/status is \"degraded\", expected \"ok\""_s);
        QVERIFY(!outcomes.last().ok);

        // The server recovers: the same probe succeeds.
        server.script(u"/health"_s,
                      ScriptedReply::make(200, "application/json", R"({"status":"ok"})"));
        QTRY_VERIFY_WITH_TIMEOUT(outcomes.last().ok, waitMs);
        QCOMPARE(headerOf(server.requests().last(), "Authorization"), "Bearer " + token);

        // The JSON export carries the checks, the token as a placeholder.
        QList<ApiData> links;
        auto stored = transfer::storedLinks(app.storage());
        QTRY_VERIFY_WITH_TIMEOUT(stored.isFinished(), waitMs);
        links = stored.result();
        transfer::ChecksById byId;
        for (const qint64 id : app.checks().linkIds())
            byId.insert(id, app.checks().checksFor(id));
        const auto exported = transfer::exportLinks(links, transfer::ExportFormat::Json, byId);
        QCOMPARE(transfer::writeExport(exported, transfer::ExportFormat::Json, exportPath),
                 QString());
        const auto json = nlohmann::json::parse(exported.files.at(0).content.toStdString());
        const auto& header = json["links"][0]["checks"]["headers"][0];
        QCOMPARE(header["name"].get<std::string>(), std::string("Authorization"));
        QCOMPARE(header["value"].get<std::string>(), std::string(checks::secretPlaceholder));
        QCOMPARE(json["links"][0]["checks"]["jsonPointer"].get<std::string>(),
                 std::string("/status"));

        // Nothing written so far holds the token: the checks' file, the export, the settings.
        QVERIFY(QFileInfo::exists(app.checks().path()));
        QCOMPARE(filesHolding(TempDocuments::current()->homePath(), token), QStringList());

        // The tray mutes the link: kept with its checks, and the alerts follow.
        const qint64 id = links.at(0).id.value_or(0);
        QMenu* mute = app.tray().muteMenu();
        QVERIFY(mute);
        QMetaObject::invokeMethod(mute, "aboutToShow");
        QCOMPARE(mute->actions().size(), qsizetype(1));
        QCOMPARE(mute->actions().at(0)->text(), u"Health"_s);
        mute->actions().at(0)->trigger();
        QVERIFY(app.checks().checksFor(id).muted);
        QVERIFY(app.alerts().engine().linkPolicy(id).muted);
        QCOMPARE(app.checks().checksFor(id).jsonPointer, u"/status"_s); // the rest kept

        // Deleting the link takes its checks and its secret with it.
        auto removed = app.storage().removeApi(id);
        QTRY_VERIFY_WITH_TIMEOUT(removed.isFinished(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!app.checks().has(id), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(keyring->entries.isEmpty(), waitMs);
        QVERIFY(!checks::ChecksStore(app.checks().path()).has(id));
    }
    // The program is gone and has written all it writes: the home folder holds the data
    // folder, the settings, data.db, history.db and the export.
    QVERIFY(QFileInfo::exists(exportPath));
    QCOMPARE(filesHolding(TempDocuments::current()->homePath(), token), QStringList());
}

void ChecksEndToEndTest::keyringThatCannotKeepSecretsSavesNothing()
{
    auto secrets = std::make_unique<MemorySecretStore>();
    secrets->failWith = u"no keyring answers on this desktop"_s;
    Tessarly app(*qApp, std::make_unique<DbHelper>(), std::move(secrets));
    app.show();
    RootPage& window = app.rootPage();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.sidebar()->entryButton(1), Qt::LeftButton);
    QTRY_VERIFY(window.findChild<DataPage*>() != nullptr);
    const auto storedCount = [&app] {
        auto stored = transfer::storedLinks(app.storage());
        while (!stored.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return stored.result().size();
    };
    const qsizetype before = storedCount();
    QTest::mouseClick(window.findChild<QAbstractButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = SheetDriver::openSheet(window)) != nullptr);
    const SheetDriver form(sheet);
    QVERIFY(form.type({u"https://api.example/x"_s, u"X"_s, u"5"_s, u"5"_s, u"3000"_s}));
    auto* section = sheet->findChild<MoreChecksSection*>();
    QVERIFY(form.click(u"moreChecksButton"_s));
    section->addHeaderRow();
    QTest::keyClicks(section->findChild<QLineEdit*>(u"headerName"_s), u"X-Api-Key"_s);
    QTest::keyClicks(section->findChild<QLineEdit*>(u"headerValue"_s), u"k"_s);
    section->findChild<QCheckBox*>(u"headerSecret"_s)->setChecked(true);
    QVERIFY(form.click(u"simpanButton"_s));
    QTRY_VERIFY(section->problemLabel()->isVisible());
    QCOMPARE(section->problemLabel()->text(),
             u"The secret of header X-Api-Key could not be kept: no keyring answers on this "
             "desktop. Nothing was saved."_s);
    QVERIFY(SheetDriver::openSheet(window) != nullptr);
    auto* simpan = sheet->findChild<QAbstractButton*>(u"simpanButton"_s);
    QVERIFY(simpan->isEnabled()); // not left busy
    QCOMPARE(storedCount(), before);

    // A header line break is refused before anything is written.
    section->findChild<QCheckBox*>(u"headerSecret"_s)->setChecked(false);
    section->findChild<QLineEdit*>(u"headerValue"_s)->setText(u"a\r\nHost: evil"_s);
    QVERIFY(form.click(u"simpanButton"_s));
    QVERIFY(section->problemLabel()->text().contains(u"line breaks"_s));
    QVERIFY(simpan->isEnabled());
}

void ChecksEndToEndTest::expiringCertificateIsAnnouncedOnce()
{
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        QSKIP("no openssl tool for the test certificate");
    QTemporaryDir dir;
    QString error;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Ten days and an hour left: inside the default warning of 14 days.
    const QDateTime notAfter = now.addDays(10).addSecs(3600).addMSecs(-now.time().msec());
    const auto certificate =
        makeSignedCertificate(dir.path(), now.addDays(-80), notAfter, u"IP:127.0.0.1"_s, &error);
    QVERIFY2(certificate, qPrintable(error));
    ScriptedHttpServer server;
    QVERIFY(server.start(*certificate));
    server.script(u"/tls"_s, ScriptedReply::make(200, "text/plain", "fine"));

    auto storage = std::make_unique<DbHelper>();
    ApiData link;
    link.nama = u"Secure"_s;
    link.url = server.url(u"/tls"_s);
    link.time = u"1"_s;
    link.status = 1;
    link.errorDuration = u"1"_s;
    link.executionTime = u"3000"_s;
    auto created = storage->createApi(link);
    QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), waitMs);
    const qint64 id = *created.result().id;

    for (int run = 0; run < 2; ++run) {
        Tessarly app(*qApp, std::make_unique<DbHelper>(), std::make_unique<MemorySecretStore>());
        app.probeServices().engine.setCaFileForTests(certificate->certificatePath.toUtf8());
        QSignalSpy notices(&app.certificateWatch(), &CertificateWatch::noticeDue);
        int outcomes = 0;
        QObject::connect(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown, &app.rootPage(),
                         [&](const ProbeOutcome& o) { outcomes += o.linkId == id && o.ok; });
        app.watcher().setMode(LinkWatcher::Mode::Always);
        QTRY_VERIFY_WITH_TIMEOUT(outcomes >= 3, waitMs);
        if (run == 0) {
            // Told once, however many probes see it.
            QCOMPARE(notices.size(), 1);
            const auto notice = notices.at(0).at(0).value<Alert>();
            QCOMPARE(notice.title, u"Secure: certificate expires in 10 days"_s);
            QVERIFY(notice.body.endsWith(probe::formatCertificateTime(notAfter)));
            QCOMPARE(notice.linkIds, QList<qint64>{id});
            QCOMPARE(app.certificates().recordFor(id)->notAfterUtc, notAfter);
            QVERIFY(app.checksInfo(id).startsWith(u"Certificate expires "_s +
                                                  probe::formatCertificateTime(notAfter)));
        } else {
            // The program started again: the warning was told already.
            QCOMPARE(notices.size(), 0);
        }
    }
}

void ChecksEndToEndTest::importKeepsGivenSecretsInTheKeyringOnly()
{
    // A file written by hand gives a token; an export gives the placeholder.
    const QByteArray file = R"({"links":[
        {"url":"https://a.example/x","name":"A","checks":{"headers":[
            {"name":"Authorization","value":"Bearer imp0rted","secret":true}]}},
        {"url":"https://b.example/x","name":"B","checks":{"headers":[
            {"name":"X-Key","value":"<secret>","secret":true}],"muted":true}}]})";
    const transfer::ImportPlan plan = transfer::planImport(file, {});
    QCOMPARE(plan.added.size(), qsizetype(2));
    DbHelper storage;
    auto stored = transfer::commitImport(storage, plan);
    QTRY_VERIFY_WITH_TIMEOUT(stored.isFinished(), waitMs);
    QTemporaryDir dir;
    checks::ChecksStore store(dir.filePath(u"checks.json"_s));
    MemorySecretStore keyring;
    QObject context;
    auto kept = storeImportedChecks(store, keyring, &context, plan, stored.result());
    QTRY_VERIFY_WITH_TIMEOUT(kept.isFinished(), waitMs);
    QCOMPARE(kept.result(), QString());
    const qint64 a = *stored.result().at(0).id;
    const qint64 b = *stored.result().at(1).id;
    const checks::HeaderSetting given = store.checksFor(a).headers.at(0);
    QVERIFY(!given.secretRef.isEmpty());
    QCOMPARE(keyring.entries.value(given.secretRef), u"Bearer imp0rted"_s);
    // The placeholder is no secret: nothing in the keyring, the header waits for a value.
    QCOMPARE(keyring.entries.size(), 1);
    QCOMPARE(store.checksFor(b).headers.at(0).secretRef, QString());
    QVERIFY(store.checksFor(b).muted);
    QCOMPARE(filesHolding(dir.path(), "imp0rted"), QStringList());

    // A keyring that refuses: the link keeps its other checks and the problem is said.
    MemorySecretStore refusing;
    refusing.failWith = u"the keyring refused access"_s;
    checks::ChecksStore other(dir.filePath(u"other.json"_s));
    auto refused = storeImportedChecks(other, refusing, &context, plan, stored.result());
    QTRY_VERIFY_WITH_TIMEOUT(refused.isFinished(), waitMs);
    QVERIFY(refused.result().contains(u"the keyring refused access"_s));
    QVERIFY(other.has(a));
    QCOMPARE(other.checksFor(a).headers.at(0).secretRef, QString());
}

void ChecksEndToEndTest::atStartTheKeyringIsAwaitedNotFailed()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(u"/me"_s, ScriptedReply::make(200, "application/json", R"({"ok":true})"));
    qint64 id = 0;
    {
        DbHelper storage;
        ApiData link;
        link.nama = u"Me"_s;
        link.url = server.url(u"/me"_s);
        link.time = u"60"_s;
        link.status = 1;
        link.errorDuration = u"60"_s;
        link.executionTime = u"3000"_s;
        auto created = storage.createApi(link);
        QTRY_VERIFY_WITH_TIMEOUT(created.isFinished(), waitMs);
        id = *created.result().id;
    }
    // As after a restart: the checks name a keyring entry the program has not read yet.
    Tessarly::applySettings(); // the program's name, which its data folder is named by
    checks::LinkChecks c;
    checks::HeaderSetting h;
    h.name = u"Authorization"_s;
    h.secret = true;
    h.secretRef = u"header-start"_s;
    c.headers = {h};
    QCOMPARE(checks::ChecksStore(checks::ChecksStore::defaultPath()).set(id, c), QString());
    auto keyring = std::make_unique<MemorySecretStore>();
    keyring->entries.insert(u"header-start"_s, u"Bearer from-keyring"_s);
    keyring->readDelayMs = 500; // the links are loaded, and probed, before it answers

    Tessarly app(*qApp, std::make_unique<DbHelper>(), std::move(keyring));
    QList<ProbeOutcome> outcomes;
    QObject::connect(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown, &app.rootPage(),
                     [&](const ProbeOutcome& o) {
                         if (o.linkId == id)
                             outcomes << o;
                     });
    app.watcher().setMode(LinkWatcher::Mode::Always);
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), waitMs);
    // The first outcome is the real probe, with the secret: no failure while it was read.
    QVERIFY2(outcomes.first().ok, qPrintable(outcomes.first().failureText));
    QCOMPARE(headerOf(server.requests().first(), "Authorization"), "Bearer from-keyring");
    app.checks().remove(id);
}

void ChecksEndToEndTest::openHistoryWindowFollowsItsLinksChecks()
{
    Tessarly app(*qApp, std::make_unique<DbHelper>(), std::make_unique<MemorySecretStore>());
    ApiData link;
    link.id = 42;
    link.nama = u"Orders"_s;
    link.url = u"http://127.0.0.1:9/orders"_s;
    Q_EMIT app.rootPage().historyRequested(link);
    HistoryView* view = app.historyWindows().view(42);
    QVERIFY(view);
    auto* info = view->findChild<QLabel*>(u"historyChecksInfo"_s);
    QVERIFY(info);
    QVERIFY(!info->text().contains(u"slow above"_s));

    // Changed while the window is open (on Data, or by an import): the window says so at once.
    checks::LinkChecks c;
    c.slowAboveMs = 700;
    QCOMPARE(app.checks().set(42, c), QString());
    QVERIFY2(info->text().contains(u"slow above 700 ms"_s), qPrintable(info->text()));
    QCOMPARE(app.checks().set(42, {}), QString());
    QVERIFY(!info->text().contains(u"slow above"_s));
}

TESSARLY_TEMP_DOCUMENTS_MAIN(ChecksEndToEndTest)
#include "ChecksEndToEndTest.moc"
