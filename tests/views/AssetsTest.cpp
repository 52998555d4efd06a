/*
 * Checks that pictures and the icon font load from the resources built into the program, and that
 * the error view uses them properly. The first two tests load the resources directly, so a broken
 * resource shows up there before it disturbs the layout test. The view tests then find the child
 * widgets by object name and check their geometry and text. Each test builds its own widgets and
 * shares nothing with the others.
 */
#include "views/ResponseCustomeWidget.h"
#include "views/Theme.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

/// The compiled-in pictures and icon font, and the error view that shows a picture.
class AssetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void picturesAreCompiledIn()
    {
        // QPixmap reports no error for a missing or undecodable file; it is just null, which is
        // what the checks look for.
        const QPixmap logo(u":/images/logo.png"_s);
        const QPixmap error(u":/images/error.jpg"_s);
        QVERIFY(!logo.isNull());
        QVERIFY(!error.isNull());
        QVERIFY(logo.hasAlphaChannel()); // it sits on the white header box
    }

    void iconsComeFromTheEmbeddedFont()
    {
        // QFontInfo names the font really in use, not the one asked for, so a fallback font would
        // show here.
        QCOMPARE(QFontInfo(iconFont(20)).family(), u"Material Icons"_s);
        const QIcon icon = materialIcon(icons::home, Qt::white, 20);
        // Drawn at the device's pixel ratio, not scaled up from a 1x bitmap.
        const QPixmap sharp = icon.pixmap(QSize(20, 20), 2.0);
        QCOMPARE(sharp.size(), QSize(40, 40));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        const QImage image = sharp.toImage();
        // Counts fully opaque pixels among the 1600 of the 40 by 40 image; an empty pixmap would
        // give 0.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) == 255 ? 1 : 0;
        QVERIFY2(opaque > 100, "the house glyph is drawn");
    }

    void errorViewStacksPictureMessageAction()
    {
        QWidget host;
        host.resize(900, 700);
        auto* button = new QPushButton(u"Coba lagi"_s);
        auto* view = new ResponseCustomeWidget(u"Data tidak ditemukan"_s, button,
                                               u"images/error.jpg"_s, &host);
        // The host has no layout, so the view has to be sized by hand.
        view->setGeometry(host.rect());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        auto* picture = view->findChild<QWidget*>(u"responseImage"_s);
        auto* message = view->findChild<QLabel*>(u"responseMessage"_s);
        QVERIFY(picture && message);
        const QPixmap error(u":/images/error.jpg"_s);
        QCOMPARE(picture->height(), 250);
        // The height is fixed and the width follows the picture's proportions: an 800 by 500
        // picture would be 400 wide.
        QCOMPARE(picture->width(), qRound(250.0 * error.width() / error.height()));
        QCOMPARE(message->text(), u"Data tidak ditemukan"_s);
        QCOMPARE(message->font().pixelSize(), 18);
        QVERIFY(picture->geometry().bottom() < message->geometry().top());
        QVERIFY(message->geometry().bottom() < button->geometry().top());
        // The column is centred both ways.
        QVERIFY(qAbs(picture->geometry().center().x() - view->rect().center().x()) <= 1);
        QVERIFY(qAbs(button->geometry().center().x() - view->rect().center().x()) <= 1);
        // Both values count free pixel rows. QRect::bottom() is the last row inside the rectangle,
        // hence the -1: in a view 700 high, a button ending at row 599 leaves 100 rows.
        const int top = picture->geometry().top();
        const int bottom = view->height() - 1 - button->geometry().bottom();
        QVERIFY(qAbs(top - bottom) <= 2);
    }

    void errorMessageIsNeverReadAsMarkup()
    {
        // A failure text can quote a stored name; "<b>" in it is shown, not obeyed.
        const QString text = u"no such link: <b>Orders</b> & <img src=x>"_s;
        ResponseCustomeWidget view(text, nullptr, u"images/error.jpg"_s);
        auto* message = view.findChild<QLabel*>(u"responseMessage"_s);
        QVERIFY(message);
        // QLabel's default format guesses from the text and would take these tags for rich text.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), text);
    }
};

QTEST_MAIN(AssetsTest)
#include "AssetsTest.moc"
