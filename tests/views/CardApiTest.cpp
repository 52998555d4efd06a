#include "views/CardApi.h"
#include "views/ElidedLabel.h"

#include <QLabel>
#include <QLayout>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

class CardApiTest : public QObject
{
    Q_OBJECT

private:
    static CardApi* makeCard(QWidget* parent)
    {
        auto* status = new QLabel(u"Status: Waiting"_s);
        auto* timer = new QWidget;
        timer->setFixedSize(56, 56);
        // A very long name and url: their natural widths must not push the split off.
        return new CardApi(QString(200, u'N'), u"https://example.test/"_s + QString(300, u'u'),
                           status, timer, Qt::green, parent);
    }

private Q_SLOTS:
    void keepsFiveToThree_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrow") << 240;
        QTest::newRow("odd width") << 803;
        QTest::newRow("window 1280") << 1080;
        QTest::newRow("wide") << 1917;
    }

    void keepsFiveToThree()
    {
        QFETCH(int, width);
        QWidget host;
        CardApi* card = makeCard(&host);
        card->setGeometry(0, 0, width, 90);
        host.resize(width, 90);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        const int inner = card->contentsRect().width();
        const QRect title = card->titleBlock()->geometry();
        const QRect timer = card->timerPart()->geometry();
        QCOMPARE(title.left(), card->contentsRect().left());
        QCOMPARE(timer.left(), title.right() + 1);
        QCOMPARE(timer.right(), card->contentsRect().right());
        // Five eighths to the title block, to the pixel; the timer part takes the rest.
        QVERIFY2(qAbs(title.width() - inner * 5.0 / 8.0) <= 0.5,
                 qPrintable(u"title %1 of %2"_s.arg(title.width()).arg(inner)));
        QCOMPARE(title.width() + timer.width(), inner);
    }

    void placesStatusAndTimerAndElidesTexts()
    {
        QWidget host;
        CardApi* card = makeCard(&host);
        card->setGeometry(0, 0, 800, 90);
        host.resize(800, 90);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        // The timer view sits at the right edge of its part, centred vertically.
        QWidget* timer = card->timerView();
        const QRect inPart = QRect(timer->mapTo(card->timerPart(), QPoint(0, 0)), timer->size());
        const QRect part = card->timerPart()->rect().marginsRemoved(
            card->timerPart()->layout()->contentsMargins());
        QCOMPARE(inPart.right(), part.right());
        QVERIFY(qAbs(inPart.center().y() - card->timerPart()->rect().center().y()) <= 1);

        // The status view is at the right end of the title block, inside it.
        QWidget* status = card->statusView();
        const QRect statusRect(status->mapTo(card->titleBlock(), QPoint(0, 0)), status->size());
        QVERIFY(card->titleBlock()->rect().contains(statusRect));
        QVERIFY(card->titleBlock()->width() - statusRect.right() <= 16);

        // Long texts end in an ellipsis and keep the whole text in the tool tip.
        auto* name = card->findChild<ElidedLabel*>(u"cardName"_s);
        QVERIFY(name);
        QVERIFY(name->isElided());
        QVERIFY(name->displayedText().endsWith(QChar(0x2026)));
        QCOMPARE(
            QTextDocumentFragment::fromHtml(name->toolTip()).toPlainText().remove(QChar(0x200B)),
            QString(200, u'N'));
        QVERIFY(name->geometry().right() < statusRect.left());

        // A replaced view is deleted; the new one takes its place.
        QPointer<QWidget> old = status;
        card->setStatusView(new QLabel(u"Status: Running"_s));
        QVERIFY(old.isNull());
        QCOMPARE(card->statusView()->parentWidget(), card->titleBlock());
    }
};

QTEST_MAIN(CardApiTest)
#include "CardApiTest.moc"
