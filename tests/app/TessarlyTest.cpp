#include "app/Tessarly.h"
#include "app/RootPage.h"
#include "storage/DbHelper.h"
#include "views/Theme.h"

#include "TempDocuments.h"

#include <QApplication>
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
    void appliesTheSettingsAndShowsTheMainWindow()
    {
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
        QPointer<DbHelper> storage;
        QList<QFuture<int>> pending;
        {
            Tessarly tessarly(*app);
            storage = &tessarly.storage();
            for (int i = 0; i < 50; ++i)
                pending << tessarly.storage().removeApi(-1);
        }
        QVERIFY(storage.isNull());
        for (const QFuture<int>& future : std::as_const(pending))
            QVERIFY(future.isFinished()); // answered before the end, or cancelled by it
        QTest::qWait(50);                 // no late answer arrives anywhere

        // The next application object opens the same file afresh.
        Tessarly again(*app);
        QFuture<int> removed = again.storage().removeApi(-1);
        QTRY_VERIFY(removed.isFinished());
        QCOMPARE(removed.result(), 0);
    }
};

TESSARLY_TEMP_DOCUMENTS_MAIN(TessarlyTest)
#include "TessarlyTest.moc"
