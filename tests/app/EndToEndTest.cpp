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

using namespace tessarly;
using namespace tessarly::test;

namespace {

constexpr int kWaitMs = 10000;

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
    auto* line = c ? c->findChild<StatusLine*>(QStringLiteral("statusLine")) : nullptr;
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
    auto* tambah = window.findChild<QAbstractButton*>(QStringLiteral("tambahApiButton"));
    QVERIFY(tambah);
    QTest::mouseClick(tambah, Qt::LeftButton);
    BottomSheet* sheet = nullptr;
    QTRY_VERIFY((sheet = openSheet(window)) != nullptr);

    const SheetDriver form(sheet);
    QVERIFY(form.type({url, label, u"1"_qs, u"1"_qs, u"3000"_qs}));
    QVERIFY(form.click(QStringLiteral("simpanButton")));
    // Stored, then the form closes itself half a second later.
    QTRY_VERIFY_WITH_TIMEOUT(openSheet(window) == nullptr, kWaitMs);
}

void EndToEndTest::addMonitorInspectAndDeactivate()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(QStringLiteral("/ok"), ScriptedReply::make(200, "application/json", "{}"));
    server.script(QStringLiteral("/missing"),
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
            auto* message = window.findChild<QLabel*>(QStringLiteral("responseMessage"));
            return message && message->isVisible() &&
                   message->text() == QStringLiteral("Data tidak ditemukan");
        }(),
        kWaitMs);

    // Data: add a link that answers 200 and one that answers 404 with a JSON body.
    QTest::mouseClick(window.sidebar()->entryButton(1), Qt::LeftButton);
    QTRY_VERIFY(window.findChild<DataPage*>() != nullptr);
    addLink(window, QStringLiteral("Ok service"), server.url(QStringLiteral("/ok")));
    addLink(window, QStringLiteral("Missing service"), server.url(QStringLiteral("/missing")));
    auto* page = window.findChild<DataPage*>();
    QTRY_COMPARE_WITH_TIMEOUT(page->currentTab()->grid()->links().size(), qsizetype(2), kWaitMs);

    // Home: both cards probe, show their outcome and probe again after their one second.
    QTest::mouseClick(window.sidebar()->entryButton(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(cards(window).size(), qsizetype(2), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(card(window, QStringLiteral("Ok service"))),
                              QStringLiteral("Status: Waiting"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(card(window, QStringLiteral("Missing service"))),
                              QStringLiteral("Status: Pending"), kWaitMs);
    const int okBefore = requestsFor(server, "/ok");
    const int missingBefore = requestsFor(server, "/missing");
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(server, "/ok") > okBefore, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor(server, "/missing") > missingBefore, kWaitMs);

    // Every outcome the cards showed went out on the application's feed too.
    int okShown = 0;
    int missingShown = 0;
    for (const QList<QVariant>& args : std::as_const(shown)) {
        const auto outcome = args.at(0).value<ProbeOutcome>();
        QVERIFY(outcome.linkId > 0);
        QVERIFY(outcome.startedAtUtc.isValid());
        if (outcome.url == server.url(QStringLiteral("/ok"))) {
            QCOMPARE(outcome.name, QStringLiteral("Ok service"));
            QVERIFY(outcome.ok);
            QCOMPARE(outcome.httpStatus, 200);
            ++okShown;
        } else {
            QCOMPARE(outcome.url, server.url(QStringLiteral("/missing")));
            QCOMPARE(outcome.name, QStringLiteral("Missing service"));
            QVERIFY(!outcome.ok);
            QCOMPARE(outcome.httpStatus, 404);
            QCOMPARE(outcome.failureText, QStringLiteral("({\n  \"error\": \"missing\"\n})"));
            ++missingShown;
        }
    }
    QVERIFY(okShown >= 1);
    QVERIFY(missingShown >= 1);

    // The failing card's dialog shows the body re-indented.
    ApiDataWidget* failing = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((failing = card(window, QStringLiteral("Missing service"))) !=
                                     nullptr &&
                                 statusOf(failing) == QStringLiteral("Status: Pending"),
                             kWaitMs);
    QTest::mouseClick(failing->findChild<StatusLine*>(QStringLiteral("statusLine")),
                      Qt::LeftButton);
    QTRY_VERIFY(failing->errorDialog() != nullptr);
    ErrorDialog* dialog = failing->errorDialog();
    auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("errorText"));
    QVERIFY(text);
    QCOMPARE(text->toPlainText(), QStringLiteral("({\n  \"error\": \"missing\"\n})"));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("tutupButton")),
                      Qt::LeftButton);
    QTRY_VERIFY(failing->errorDialog() == nullptr || !failing->errorDialog()->isVisible());

    // Data: switch the failing link off (newest first, so it is the first tile).
    QTest::mouseClick(window.sidebar()->entryButton(1), Qt::LeftButton);
    QTRY_VERIFY((page = window.findChild<DataPage*>()) != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(page->currentTab()->grid()->links().size(), qsizetype(2), kWaitMs);
    LinkGrid* grid = page->currentTab()->grid();
    QCOMPARE(grid->links().first().nama, std::optional<QString>(u"Missing service"_qs));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->checkBoxRect(0).center().toPoint());
    QTRY_COMPARE_WITH_TIMEOUT(page->currentTab()->grid()->links().size(), qsizetype(1), kWaitMs);

    // Home again: only the link that is still active.
    QTest::mouseClick(window.sidebar()->entryButton(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(card(window, QStringLiteral("Ok service")) != nullptr, kWaitMs);
    QCOMPARE(cards(window).size(), qsizetype(1));
}

TESSARLY_TEMP_DOCUMENTS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
