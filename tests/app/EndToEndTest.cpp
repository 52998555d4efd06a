// The whole program in one window, as a user drives it: an empty start, two links added
// through the form, both cycling on Home against a local server, the failure text of the
// failing one, and a link switched off on Data that Home then leaves out.
#include "app/RootPage.h"
#include "app/Sidebar.h"
#include "app/Tessarly.h"
#include "management/BottomSheet.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/InputTextWidget.h"
#include "management/LinkGrid.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/ErrorDialog.h"
#include "monitoring/StatusLine.h"
#include "probe/ProbeOutcomes.h"
#include "views/CardApi.h"

#include "ScriptedHttpServer.h"
#include "SheetDriver.h"
#include "TempDocuments.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

namespace {

constexpr int waitMs = 10000;

int requestsFor(const ScriptedHttpServer& server, const QByteArray& path)
{
    int n = 0;
    for (const auto& request : server.requests())
        n += request.target == path ? 1 : 0;
    return n;
}

BottomSheet* openSheet(const QWidget& window)
{
    return SheetDriver::openSheet(window);
}

QList<ApiDataWidget*> cards(const QWidget& window)
{
    return window.findChildren<ApiDataWidget*>();
}

ApiDataWidget* card(const QWidget& window, const QString& name)
{
    for (ApiDataWidget* c : cards(window)) {
        if (c->card() && c->card()->name() == name)
            return c;
    }
    return nullptr;
}

QString statusOf(ApiDataWidget* c)
{
    auto* line = c ? c->findChild<StatusLine*>(u"statusLine"_s) : nullptr;
    return line ? line->text() : QString();
}

} // namespace

class EndToEndTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addMonitorInspectAndDeactivate();

private:
    void addLink(QWidget& window, const QString& label, const QString& url);
};

void EndToEndTest::addLink(QWidget& window, const QString& label, const QString& url)
{
    auto* tambah = window.findChild<QAbstractButton*>(u"tambahApiButton"_s);
    QVERIFY(tambah);
    QTest::mouseClick(tambah, Qt::LeftButton);
    BottomSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = openSheet(window)) != nullptr);

    const SheetDriver form(sheet);
    QVERIFY(form.type({url, label, u"1"_qs, u"1"_qs, u"3000"_qs}));
    QVERIFY(form.click(u"simpanButton"_s));
    // Stored, then the form closes itself half a second later.
    QTRY_VERIFY_WITH_TIMEOUT(openSheet(window) == nullptr, waitMs);
}

void EndToEndTest::addMonitorInspectAndDeactivate()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(u"/ok"_s, ScriptedReply::make(200, "application/json", "{}"));
    server.script(u"/missing"_s,
                  ScriptedReply::make(404, "application/json", R"({"error":"missing"})"));

    Tessarly app(*qApp);
    QSignalSpy shown(&app.probeOutcomes(), &ProbeOutcomes::outcomeShown);
    app.show();
    RootPage& window = app.rootPage();
    window.resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A fresh database: Home says there is nothing to watch.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            auto* message = window.findChild<QLabel*>(u"responseMessage"_s);
            return message && message->isVisible() && message->text() == u"Data tidak ditemukan"_s;
        }(),
        waitMs);

    // Data: add a link that answers 200 and one that answers 404 with a JSON body.
    QTest::mouseClick(window.sidebar()->entryButton(1), Qt::LeftButton);
    QTRY_VERIFY(window.findChild<DataPage*>() != nullptr);
    addLink(window, u"Ok service"_s, server.url(u"/ok"_s));
    addLink(window, u"Missing service"_s, server.url(u"/missing"_s));
    auto* page = window.findChild<DataPage*>();
    QTRY_COMPARE_WITH_TIMEOUT(page->currentTab()->grid()->links().size(), qsizetype(2), waitMs);

    // Home: both cards probe, show their outcome and probe again after their one second.
    QTest::mouseClick(window.sidebar()->entryButton(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(cards(window).size(), qsizetype(2), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(card(window, u"Ok service"_s)), u"Status: Waiting"_s,
                              waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(card(window, u"Missing service"_s)), u"Status: Pending"_s,
                              waitMs);
    const int okBefore = requestsFor(server, "/ok");
    const int missingBefore = requestsFor(server, "/missing");
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(server, "/ok") > okBefore, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(server, "/missing") > missingBefore, waitMs);

    // Every outcome the cards showed went out on the application's feed too.
    int okShown = 0;
    int missingShown = 0;
    for (const QList<QVariant>& args : std::as_const(shown)) {
        const auto outcome = args.at(0).value<ProbeOutcome>();
        QVERIFY(outcome.linkId > 0);
        QVERIFY(outcome.startedAtUtc.isValid());
        if (outcome.url == server.url(u"/ok"_s)) {
            QCOMPARE(outcome.name, u"Ok service"_s);
            QVERIFY(outcome.ok);
            QCOMPARE(outcome.httpStatus, 200);
            ++okShown;
        } else {
            QCOMPARE(outcome.url, server.url(u"/missing"_s));
            QCOMPARE(outcome.name, u"Missing service"_s);
            QVERIFY(!outcome.ok);
            QCOMPARE(outcome.httpStatus, 404);
            QCOMPARE(outcome.failureText, u"({\n  \"error\": \"missing\"\n})"_s);
            ++missingShown;
        }
    }
    QVERIFY(okShown >= 1);
    QVERIFY(missingShown >= 1);

    // The failing card's dialog shows the body re-indented.
    ApiDataWidget* failing = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((failing = card(window, u"Missing service"_s)) != nullptr &&
                                 statusOf(failing) == u"Status: Pending"_s,
                             waitMs);
    QTest::mouseClick(failing->findChild<StatusLine*>(u"statusLine"_s), Qt::LeftButton);
    QTRY_VERIFY(failing->errorDialog() != nullptr);
    ErrorDialog* dialog = failing->errorDialog();
    auto* text = dialog->findChild<QPlainTextEdit*>(u"errorText"_s);
    QVERIFY(text);
    QCOMPARE(text->toPlainText(), u"({\n  \"error\": \"missing\"\n})"_s);
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(u"tutupButton"_s), Qt::LeftButton);
    QTRY_VERIFY(failing->errorDialog() == nullptr || !failing->errorDialog()->isVisible());

    // Data: switch the failing link off (newest first, so it is the first tile).
    QTest::mouseClick(window.sidebar()->entryButton(1), Qt::LeftButton);
    QTRY_VERIFY((page = window.findChild<DataPage*>()) != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(page->currentTab()->grid()->links().size(), qsizetype(2), waitMs);
    LinkGrid* grid = page->currentTab()->grid();
    QCOMPARE(grid->links().first().nama, std::optional<QString>(u"Missing service"_qs));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->checkBoxRect(0).center().toPoint());
    QTRY_COMPARE_WITH_TIMEOUT(page->currentTab()->grid()->links().size(), qsizetype(1), waitMs);

    // Home again: only the link that is still active.
    QTest::mouseClick(window.sidebar()->entryButton(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(card(window, u"Ok service"_s) != nullptr, waitMs);
    QCOMPARE(cards(window).size(), qsizetype(1));
}

TESSARLY_TEMP_DOCUMENTS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
