/*
 * Runs one test with real parts: two links are saved through DbHelper, a HomePage on a DataBloc
 * shows them as cards, and an HttpEngine probes a local server scripted to answer 200 for one and
 * 404 for the other. The test reads the cards' status, countdown and failure text, then opens and
 * closes the error dialog. The server's request log shows whether both links go on being probed.
 * The waits build on one another: the cards must exist and be built before their child widgets are
 * read.
 */
#include "base/Clock.h"
#include "bloc/DataBloc.h"
#include "LinkFixture.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/CountdownView.h"
#include "monitoring/ErrorDialog.h"
#include "monitoring/HomePage.h"
#include "monitoring/StatusLine.h"
#include "probe/HttpEngine.h"
#include "ScriptedHttpServer.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

/// The whole road: links in the database, the Home page, real probes against a local server,
/// real deadlines.
class CardsEndToEndTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void activeLinksCycleAndShowTheirFailure();

private:
    static int hits(const ScriptedHttpServer& server, const QByteArray& path);
};

// Counts over the server's whole request log, so a caller compares two readings to see new probes.
// The target has to match exactly.
int CardsEndToEndTest::hits(const ScriptedHttpServer& server, const QByteArray& path)
{
    int n = 0;
    for (const auto& request : server.requests())
        n += request.target == path ? 1 : 0;
    return n;
}

void CardsEndToEndTest::activeLinksCycleAndShowTheirFailure()
{
    ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script(u"/ok"_s, ScriptedReply::make(200, "application/json", R"({"up":true})"));
    server.script(u"/missing"_s,
                  ScriptedReply::make(404, "application/json", R"({"error":"missing"})"));

    DbHelper storage;
    const auto save = [&storage](const QString& name, const QString& url) {
        // One second after a good probe and two after a failed one: the different lengths let the
        // countdown checks below tell which was used.
        QFuture<ApiData> saved = storage.createApi(
            LinkFixture(name).url(url).time(u"1"_s).errorDuration(u"2"_s).executionTime(u"3000"_s));
        QTRY_VERIFY(saved.isFinished());
        QCOMPARE(saved.resultCount(), 1);
    };
    save(u"Healthy"_s, server.url(u"/ok"_s));
    save(u"Broken"_s, server.url(u"/missing"_s));

    // Locals are destroyed in reverse order, so the page goes before the engine, the bloc and the
    // storage it works with.
    DataBloc bloc(storage);
    HttpEngine engine;
    HomePage page(&bloc, ProbeServices{Clock::system(), engine});
    page.resize(1000, 600);
    page.show();
    QTRY_COMPARE_WITH_TIMEOUT(page.cards().size(), 2, 5000);
    // The link saved last comes first, so index 0 is Broken. The name check below guards this
    // order.
    ApiDataWidget* broken = page.cards().at(0);
    ApiDataWidget* healthy = page.cards().at(1);
    QCOMPARE(healthy->cycle()->link().nama, std::optional<QString>(u"Healthy"_s));
    // The status lambda uses the result of findChild without a null check, so both cards must be
    // built before it runs.
    QTRY_VERIFY(healthy->isBuilt() && broken->isBuilt());
    auto status = [](ApiDataWidget* card) {
        return card->findChild<StatusLine*>(u"statusLine"_s)->text();
    };

    QTRY_COMPARE_WITH_TIMEOUT(status(healthy), u"Status: Waiting"_s, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(status(broken), u"Status: Pending"_s, 5000);
    QCOMPARE(healthy->findChild<CountdownView*>(u"countdown"_s)->lengthSeconds(), 1);
    QCOMPARE(broken->findChild<CountdownView*>(u"countdown"_s)->lengthSeconds(), 2);

    const QString expected = u"({\n  \"error\": \"missing\"\n})"_s;
    QCOMPARE(broken->cycle()->failureText(), expected);
    // The failure lasts two seconds before the next probe; on a busy machine the click may
    // come after that, so it is tried again on the next failure.
    auto* line = broken->findChild<StatusLine*>(u"statusLine"_s);
    // The waiting macro calls this repeatedly; the check for an open dialog keeps it from clicking
    // again.
    auto openDialog = [&] {
        if (!broken->errorDialog() && status(broken) == u"Status: Pending"_s)
            QTest::mouseClick(line, Qt::LeftButton, {}, line->iconRect().center());
        return broken->errorDialog() && broken->errorDialog()->isVisible();
    };
    QTRY_VERIFY_WITH_TIMEOUT(openDialog(), 10000);
    // The QPointer turns null when the dialog is deleted, which is what the wait after the button
    // click looks for.
    QPointer<ErrorDialog> dialog = broken->errorDialog();
    QCOMPARE(dialog->textView()->toPlainText(), expected);

    // Both keep cycling on their own intervals, the dialog open or not.
    const int okBefore = hits(server, "/ok");
    const int missingBefore = hits(server, "/missing");
    QTRY_VERIFY_WITH_TIMEOUT(hits(server, "/ok") >= okBefore + 2, 6000);
    QTRY_VERIFY_WITH_TIMEOUT(hits(server, "/missing") >= missingBefore + 1, 6000);
    QVERIFY(dialog);
    // At least one more probe of the broken link has gone out by now, and the open dialog still
    // shows the same text.
    QCOMPARE(dialog->failureText(), expected);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"tutupButton"_s), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    for (const auto& request : server.requests()) {
        QCOMPARE(request.method, QByteArray("GET"));
    }
}

TESSARLY_TEMP_DOCUMENTS_MAIN(CardsEndToEndTest)
#include "CardsEndToEndTest.moc"
