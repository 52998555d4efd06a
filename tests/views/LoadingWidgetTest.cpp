#include "views/LoadingWidget.h"
#include "views/FrameTicker.h"
#include "views/Theme.h"

#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace tessarly;

/// Counts the paint events of the widget it watches.
class PaintCounter final : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

class LoadingWidgetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsMessageOrEmptyLine_data()
    {
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no message") << std::optional<QString>() << QString();
        QTest::newRow("loading event") << std::optional<QString>(u"Memuat..."_s) << u"Memuat..."_s;
    }

    void showsMessageOrEmptyLine()
    {
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, shown);
        LoadingWidget box(message);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));

        QCOMPARE(box.size(), QSize(150, 150));
        auto* label = box.findChild<QLabel*>(u"loadingMessage"_s);
        auto* dots = box.findChild<QWidget*>(u"loadingDots"_s);
        QVERIFY(label && dots);
        QCOMPARE(box.messageText(), shown);
        QCOMPARE(label->text(), shown);
        QCOMPARE(label->font().pixelSize(), 18);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor::fromRgb(colors::grey));
        // The line is there, one text line high, even when empty; the dots sit above it.
        QVERIFY(label->isVisible());
        QVERIFY(label->height() >= label->fontMetrics().height());
        QVERIFY(dots->geometry().bottom() < label->geometry().top());
        QCOMPARE(dots->size(), QSize(64, 32));
    }

    void clockRunsWhileShownOnly()
    {
        QWidget host;
        auto* box = new LoadingWidget(std::nullopt, &host);
        QCOMPARE(box->clockElapsed(), -1); // not shown yet

        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_VERIFY(box->clockElapsed() >= 150);

        // A new message is a re-render of the same box: the clock goes on.
        const qint64 before = box->clockElapsed();
        box->setMessage(u"Memuat..."_s);
        QVERIFY(box->clockElapsed() >= before);
        box->setMessage(std::nullopt);
        QVERIFY(box->clockElapsed() >= before);
        QCOMPARE(box->messageText(), QString());

        // Hidden, the clock stops; shown again, it starts from the beginning.
        box->hide();
        QCOMPARE(box->clockElapsed(), -1);
        QCOMPARE(box->clockValue(), 0.0);
        box->show();
        QVERIFY(box->clockElapsed() >= 0);
        QVERIFY(box->clockElapsed() < before);
    }

    void dotsRepaintOnTheFrameTickerWhileShown()
    {
        FrameTicker& ticker = FrameTicker::instance();
        QWidget host;
        auto* box = new LoadingWidget(std::nullopt, &host);
        auto* dots = box->findChild<QWidget*>(u"loadingDots"_s);
        QVERIFY(dots);
        PaintCounter paints;
        dots->installEventFilter(&paints);

        QCOMPARE(ticker.count(), 0);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(ticker.count(), 1);
        QVERIFY(ticker.isRunning());
        // The dots keep being painted with nothing else changing: the ticker drives them.
        paints.count = 0;
        QTRY_VERIFY(paints.count >= 5);

        // Hidden, the box leaves the ticker, which stops with nothing left to animate.
        box->hide();
        QCOMPARE(ticker.count(), 0);
        QVERIFY(!ticker.isRunning());
        box->show();
        QCOMPARE(ticker.count(), 1);
        // Destroyed while shown, it leaves no dangling entry behind.
        delete box;
        QCOMPARE(ticker.count(), 0);
        QVERIFY(!ticker.isRunning());
    }

    void dotsLagByAFifth()
    {
        // Dot 0 is at full size a quarter into the cycle, dot 1 a fifth later, dot 2 two.
        QCOMPARE(LoadingWidget::dotScale(0, 0.25), 1.0);
        QCOMPARE(LoadingWidget::dotScale(1, 0.45), 1.0);
        QCOMPARE(LoadingWidget::dotScale(2, 0.65), 1.0);
        QVERIFY(LoadingWidget::dotScale(0, 0.75) < 1e-9); // and vanishes half a cycle on
    }
};

QTEST_MAIN(LoadingWidgetTest)
#include "LoadingWidgetTest.moc"
