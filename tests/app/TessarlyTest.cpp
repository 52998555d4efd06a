/*
 * Builds the complete application object on the test's QApplication and checks it from outside,
 * through its window, storage, history and preferences. A case makes its own Tessarly as a local,
 * so the object and its storage end with the scope, while the QApplication carries on into the
 * next case. Storage and history answer through QFuture. A case first waits with QTRY_VERIFY,
 * which keeps the event loop turning, and reads result() after that, because result() on an
 * unfinished future would block the thread.
 */
#include "app/Tessarly.h"
#include "app/Preferences.h"
#include "app/RootPage.h"
#include "history/HistoryRecorder.h"
#include "probe/ProbeOutcomes.h"
#include "storage/DbHelper.h"
#include "views/Theme.h"

#include "TempDocuments.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

/// The application-wide settings and the one window they lead to.
class TessarlyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The settings are read from QApplication and QLocale before show() is called, so constructing
    // Tessarly has to be enough to apply them.
    void appliesTheSettingsAndShowsTheMainWindow()
    {
        // instance() is typed as QCoreApplication, while Tessarly is given a QApplication; the
        // cast yields null if the test's main made a lesser kind.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        Tessarly tessarly(*app);

        QCOMPARE(QApplication::applicationName(), u"Tessarly"_s);
        QCOMPARE(QLocale().name(), u"en_US"_s);
        QCOMPARE(QApplication::style()->name(), u"fusion"_s);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight),
                 QColor::fromRgb(colors::primary));
        // Light: dark text on a light window.
        QVERIFY(palette.color(QPalette::Window).lightness() > 230);
        // lightness() runs from 0 for black to 255 for white, so the two bounds leave room for
        // shades but fail if the palette is dark or has its roles swapped.
        QVERIFY(palette.color(QPalette::WindowText).lightness() < 60);

        tessarly.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tessarly.rootPage()));
        QCOMPARE(tessarly.rootPage().windowTitle(), u"Tessarly"_s);
        QVERIFY(tessarly.rootPage().isWindow());
    }

    void endsWhileItsStorageIsBusy()
    {
        // The window's first load and more storage work are still on their way when the
        // application object goes: its storage goes last, joins the database thread and drops
        // the answers, so nothing reaches the destroyed window or its loader.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        // A QPointer turns null when its object is destroyed, so it can tell afterwards whether
        // the storage went with the application object.
        QPointer<DbHelper> storage;
        QList<QFuture<int>> pending;
        {
            Tessarly tessarly(*app);
            storage = &tessarly.storage();
            // The id -1 matches no link, as the result 0 at the end of this case shows, so fifty
            // requests keep the database thread busy without changing the data.
            for (int i = 0; i < 50; ++i)
                pending << tessarly.storage().removeApi(-1);
        }
        QVERIFY(storage.isNull());
        // Just isFinished() is asked here: a cancelled future holds no value, and calling result()
        // on it would not be valid.
        for (const QFuture<int>& future : std::as_const(pending))
            QVERIFY(future.isFinished()); // answered before the end, or cancelled by it
        QTest::qWait(50);                 // no late answer arrives anywhere

        // The next application object opens the same file afresh.
        Tessarly again(*app);
        // A full round trip through the new storage: it has to answer, and to answer 0 removed
        // rows, which shows that the earlier teardown left the file usable.
        QFuture<int> removed = again.storage().removeApi(-1);
        QTRY_VERIFY(removed.isFinished());
        QCOMPARE(removed.result(), 0);
    }

    // The history follows the feed, in the data folder; "Hapus" forgets a link's history,
    // switching a link off keeps it.
    void historyFollowsTheFeedAndForgetsDeletedLinks()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        Tessarly tessarly(*app);
        HistoryRecorder& recorder = tessarly.historyRecorder();
        QVERIFY2(recorder.path().startsWith(QDir::homePath()), qPrintable(recorder.path()));
        QVERIFY(recorder.path().endsWith(u"/Tessarly/history.db"_s));

        ApiData record;
        record.nama = u"Orders"_s;
        // A loopback address, so a probe of this link stays on the machine.
        record.url = u"http://127.0.0.1:9/"_s;
        record.time = u"30"_s;
        record.errorDuration = u"30"_s;
        record.status = 1;
        QList<qint64> ids;
        for (int i = 0; i < 2; ++i) {
            QFuture<ApiData> created = tessarly.storage().createApi(record);
            QTRY_VERIFY(created.isFinished());
            ids.push_back(created.result().id.value_or(0));
            // The outcome is published by hand instead of waiting for a real probe. It carries the
            // id that storage has just given the link, since that id ties the history to the link.
            ProbeOutcome outcome;
            outcome.linkId = ids.back();
            outcome.ok = true;
            outcome.startedAtUtc = QDateTime::currentDateTimeUtc();
            tessarly.probeOutcomes().publish(outcome);
        }
        // One successful outcome is enough for a 24-hour uptime figure; without this check, the
        // missing figure after the removal would prove nothing.
        QVERIFY(tessarly.history().glance(ids[0]).uptime24h);

        // The two links part ways here: the second is switched off with status 0 and the first is
        // removed, so one run shows both the kept and the forgotten history.
        QFuture<int> off = tessarly.storage().updateStatusApi(0, ids[1]);
        QFuture<int> removed = tessarly.storage().removeApi(ids[0]);
        QTRY_VERIFY(off.isFinished() && removed.isFinished());
        QVERIFY(!tessarly.history().glance(ids[0]).uptime24h);
        QVERIFY(tessarly.history().glance(ids[1]).uptime24h);
        // The flush is awaited before the histories are requested, so an outcome still held by the
        // recorder cannot make the kept link look empty.
        QFuture<void> flushed = recorder.flushNow();
        QTRY_VERIFY(flushed.isFinished());
        QFuture<LinkHistory> gone = tessarly.history().linkHistory(ids[0]);
        QFuture<LinkHistory> kept = tessarly.history().linkHistory(ids[1]);
        QTRY_VERIFY(gone.isFinished() && kept.isFinished());
        QVERIFY(!gone.result().lastProbe);
        QVERIFY(kept.result().lastProbe);
        QVERIFY(kept.result().unavailableReason.isEmpty());
    }

    // "Export CSV…" never replaces the links, the history or the settings; "Record history"
    // reaches the running recorder.
    void historyKeepsToTheUsersFilesAndChoice()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        Tessarly tessarly(*app);
        ApiData record;
        record.nama = u"Payments"_s;
        record.url = u"http://127.0.0.1:9/"_s;
        record.time = u"30"_s;
        record.errorDuration = u"30"_s;
        record.status = 1;
        QFuture<ApiData> created = tessarly.storage().createApi(record);
        QTRY_VERIFY(created.isFinished());
        const qint64 id = created.result().id.value_or(0);
        // The loop below opens the settings file for reading before it exports, so the file has to
        // be on disk by then. The second call puts the choice back to off.
        tessarly.preferences().setKeepWatching(true); // the settings file exists
        tessarly.preferences().setKeepWatching(false);

        const QString links = test::TempDocuments::current()->databasePath();
        const QString settings = tessarly.preferences().fileName();
        for (const QString& path : {links, settings}) {
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            // The bytes are taken before the export and the file is closed, then reopened
            // afterwards, so the comparison sees what is on disk and would catch even a truncated
            // file.
            const QByteArray before = file.readAll();
            file.close();
            QFuture<QString> exported = tessarly.history().exportCsv(id, path);
            QTRY_VERIFY(exported.isFinished());
            // A refused export still finishes its future in the normal way; the refusal is told in
            // the returned text.
            QVERIFY2(exported.result().contains(u"Tessarly's own"_s),
                     qPrintable(exported.result()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }

        QVERIFY(tessarly.historyRecorder().isRecording());
        // No event loop runs between this call and the next check, so the preference has to reach
        // the recorder before the setter returns.
        tessarly.preferences().setRecordHistory(false);
        QVERIFY(!tessarly.historyRecorder().isRecording());
        QFuture<LinkHistory> off = tessarly.history().linkHistory(id);
        QTRY_VERIFY(off.isFinished());
        // With recording off, a history request is still answered, and the answer carries the flag
        // that says why nothing new appears.
        QVERIFY(off.result().recordingOff);
        tessarly.preferences().setRecordHistory(true);
        QVERIFY(tessarly.historyRecorder().isRecording());
    }
};

// Supplies main() for the test. The .moc include after it is needed because a Q_OBJECT class is
// defined in this .cpp file.
TESSARLY_TEMP_DOCUMENTS_MAIN(TessarlyTest)
#include "TessarlyTest.moc"
