#include "app/Tessarly.h"
#include "app/RootPage.h"
#include "history/HistoryRecorder.h"
#include "probe/ProbeOutcomes.h"
#include "storage/DbHelper.h"
#include "views/Theme.h"

#include "TempDocuments.h"

#include <QApplication>
#include <QLocale>
#include <QStyle>
#include <QtTest>

using namespace tessarly;

/// The application-wide settings and the one window they lead to.
class TessarlyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appliesTheSettingsAndShowsTheMainWindow()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        Tessarly tessarly(*app);

        QCOMPARE(QApplication::applicationName(), QStringLiteral("Tessarly"));
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight),
                 QColor::fromRgb(colors::primary));
        // Light: dark text on a light window.
        QVERIFY(palette.color(QPalette::Window).lightness() > 230);
        QVERIFY(palette.color(QPalette::WindowText).lightness() < 60);

        tessarly.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tessarly.rootPage()));
        QCOMPARE(tessarly.rootPage().windowTitle(), QStringLiteral("Tessarly"));
        QVERIFY(tessarly.rootPage().isWindow());
    }

    // The history follows the feed, in the data folder; "Hapus" forgets a link's history,
    // switching a link off keeps it.
    void historyFollowsTheFeedAndForgetsDeletedLinks()
    {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        Tessarly tessarly(*app);
        HistoryRecorder& recorder = tessarly.historyRecorder();
        QVERIFY2(recorder.path().startsWith(QDir::homePath()), qPrintable(recorder.path()));
        QVERIFY(recorder.path().endsWith(QStringLiteral("/Tessarly/history.db")));

        ApiData record;
        record.nama = QStringLiteral("Orders");
        record.url = QStringLiteral("http://127.0.0.1:9/");
        record.time = QStringLiteral("30");
        record.errorDuration = QStringLiteral("30");
        record.status = 1;
        QList<qint64> ids;
        for (int i = 0; i < 2; ++i) {
            QFuture<ApiData> created = DbHelper::instance().createApi(record);
            QTRY_VERIFY(created.isFinished());
            ids.push_back(created.result().id.value_or(0));
            ProbeOutcome outcome;
            outcome.linkId = ids.back();
            outcome.ok = true;
            outcome.startedAtUtc = QDateTime::currentDateTimeUtc();
            tessarly.probeOutcomes().publish(outcome);
        }
        QVERIFY(tessarly.history().glance(ids[0]).uptime24h);

        QFuture<int> off = DbHelper::instance().updateStatusApi(0, ids[1]);
        QFuture<int> removed = DbHelper::instance().removeApi(ids[0]);
        QTRY_VERIFY(off.isFinished() && removed.isFinished());
        QVERIFY(!tessarly.history().glance(ids[0]).uptime24h);
        QVERIFY(tessarly.history().glance(ids[1]).uptime24h);
        QFuture<void> flushed = recorder.flushNow();
        QTRY_VERIFY(flushed.isFinished());
        QFuture<LinkHistory> gone = tessarly.history().linkHistory(ids[0]);
        QFuture<LinkHistory> kept = tessarly.history().linkHistory(ids[1]);
        QTRY_VERIFY(gone.isFinished() && kept.isFinished());
        QVERIFY(!gone.result().lastProbe);
        QVERIFY(kept.result().lastProbe);
        QVERIFY(kept.result().unavailableReason.isEmpty());
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(TessarlyTest)
#include "TessarlyTest.moc"
