// How a card reaches its link's history: its name and address ask for the history window,
// its status line still opens the error dialog, and its tool tip reads the glance (the last
// response time, the 24-hour uptime) only when shown.

#include "FakeHistorySource.h"
#include "monitoring/ApiDataWidget.h"
#include "monitoring/StatusLine.h"
#include "ProbeFakes.h"
#include "views/CardApi.h"
#include "views/ElidedLabel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tessarly;
using namespace tessarly::test;

class CardHistoryTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cardNameAndAddressAskForTheHistory();
    void cardToolTipReadsTheGlanceWhenShown();
};

void CardHistoryTest::cardNameAndAddressAskForTheHistory()
{
    FakeProbe probe;
    FakeClock clock;
    QWidget window;
    window.resize(960, 160);
    auto* layout = new QVBoxLayout(&window);
    const ApiData link = makeLink(u"Orders"_s, u"30"_s, u"10"_s);
    auto* card = new ApiDataWidget(new LinkCycle(link, probe.function(), clock), &window);
    layout->addWidget(card);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy requested(card, &ApiDataWidget::historyRequested);

    auto* name = card->card()->findChild<ElidedLabel*>(u"cardName"_s);
    auto* address = card->card()->findChild<ElidedLabel*>(u"cardUrl"_s);
    // Only the drawn text is a link: the hand shows over it and nowhere after it.
    for (ElidedLabel* label : {name, address}) {
        const QRect text = label->textRect();
        QVERIFY(!text.isEmpty());
        QVERIFY(text.right() < label->width() - 40);
        QTest::mouseMove(label, text.center());
        QTRY_COMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(label, QPoint(label->width() - 20, label->height() / 2));
        QTRY_COMPARE(label->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(label, Qt::LeftButton, {},
                          QPoint(label->width() - 20, label->height() / 2));
        QCOMPARE(requested.count(), 0);
    }
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(4, name->height() / 2));
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).value<ApiData>(), link);
    QTest::mouseClick(address, Qt::LeftButton, {}, QPoint(4, address->height() / 2));
    QCOMPARE(requested.count(), 2);
    QTest::mouseClick(name, Qt::RightButton, {}, QPoint(4, name->height() / 2));
    QCOMPARE(requested.count(), 2);

    // The status line keeps opening the error dialog, and asks for no history.
    probe.fail(0, u"The connection errored: Connection refused"_s);
    auto* status = card->findChild<StatusLine*>(u"statusLine"_s);
    QTRY_VERIFY(status->hasInfoIcon());
    QTRY_VERIFY([&] {
        if (!card->errorDialog())
            QTest::mouseClick(status, Qt::LeftButton, {}, status->iconRect().center());
        return card->errorDialog() != nullptr;
    }());
    QCOMPARE(requested.count(), 2);
    card->errorDialog()->close();
}

void CardHistoryTest::cardToolTipReadsTheGlanceWhenShown()
{
    FakeHistorySource source;
    source.setGlance(1, LinkGlance{123'456, 0.9995});
    FakeProbe probe;
    FakeClock clock;
    QWidget window;
    window.resize(960, 160);
    auto* layout = new QVBoxLayout(&window);
    auto* card = new ApiDataWidget(
        new LinkCycle(makeLink(u"Orders"_s, u"30"_s, u"10"_s), probe.function(), clock), &window);
    card->setHistorySource(&source);
    layout->addWidget(card);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Probes come and go without a look at the history.
    probe.succeed(0);
    QTRY_COMPARE(card->cycle()->state(), CycleState::Succeeded);
    clock.advanceSeconds(30);
    QCOMPARE(probe.count(), 2);
    probe.fail(1, u"refused"_s);
    QTRY_VERIFY(card->findChild<StatusLine*>(u"statusLine"_s)->hasInfoIcon());
    QCOMPARE(source.glances(), 0);

    // Asked for over a part of the card without a tool tip of its own.
    QWidget* part = card->card()->timerPart();
    const QPoint at(2, 2);
    QHelpEvent help(QEvent::ToolTip, at, part->mapToGlobal(at));
    QApplication::sendEvent(part, &help);
    QCOMPARE(source.glances(), 1);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(u"Last response: 123.5 ms"_s), qPrintable(QToolTip::text()));
    QVERIFY(QToolTip::text().contains(u"Uptime, last 24 hours: 99.95 %"_s));

    // Over the status line its own hint stays, with the two lines under it.
    QToolTip::hideText();
    auto* status = card->findChild<StatusLine*>(u"statusLine"_s);
    QHelpEvent overStatus(QEvent::ToolTip, at, status->mapToGlobal(at));
    QApplication::sendEvent(status, &overStatus);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().startsWith(status->toolTip()));
    QVERIFY(QToolTip::text().contains(u"Uptime, last 24 hours: 99.95 %"_s));
    QCOMPARE(source.glances(), 2);
}

QTEST_MAIN(CardHistoryTest)
#include "CardHistoryTest.moc"
