#include "app/Tessarly.h"
#include "app/RootPage.h"
#include "views/Theme.h"

#include "TempDocuments.h"

#include <QApplication>
#include <QLocale>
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
};

TESSARLY_TEMP_DOCUMENTS_MAIN(TessarlyTest)
#include "TessarlyTest.moc"
