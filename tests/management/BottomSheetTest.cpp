#include "management/BottomSheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

/// A window shaped like the real one: a sidebar with a field of its own beside a page.
struct Window
{
    QWidget window;
    QLineEdit* sidebarField = nullptr;
    QWidget* page = nullptr;

    Window()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* sidebar = new QWidget;
        sidebar->setFixedWidth(70);
        sidebarField = new QLineEdit(sidebar);
        sidebarField->setGeometry(5, 5, 60, 24);
        page = new QWidget;
        layout->addWidget(sidebar);
        layout->addWidget(page, 1);
        window.resize(1000, 700);
        window.show();
        window.activateWindow();
    }
};

/// Content of a given height with two fields, like a small form.
QWidget* makeContent(int height = 300)
{
    auto* content = new QWidget;
    content->setFixedSize(420, height);
    auto* layout = new QVBoxLayout(content);
    for (const char16_t* name : {u"first", u"second"}) {
        auto* field = new QLineEdit(content);
        field->setObjectName(QString::fromUtf16(name));
        layout->addWidget(field);
    }
    layout->addStretch(1);
    return content;
}

struct Outcome
{
    int count = 0;
    std::optional<QString> result;
};

Outcome* track(BottomSheet* sheet, QObject* context)
{
    auto* outcome = new Outcome;
    QObject::connect(sheet, &BottomSheet::closed, context,
                     [outcome](const std::optional<QString>& result) {
                         ++outcome->count;
                         outcome->result = result;
                     });
    return outcome;
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class BottomSheetTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void coversWholeWindowAndSlidesUp();
    void dimmedAreaAndDoubleDismissDoNothing();
    void escapeClosesWithoutResult();
    void dragDown_data();
    void dragDown();
    void tabStaysInsideSheet();
    void followsWindowResize();
};

void BottomSheetTest::coversWholeWindowAndSlidesUp()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    BottomSheet* sheet = BottomSheet::open(w.page, makeContent());

    // Over the whole window, sidebar included, not just the page that opened it.
    QCOMPARE(sheet->parentWidget(), &w.window);
    QCOMPARE(sheet->geometry(), w.window.rect());
    QCOMPARE(w.window.childAt(10, 10), sheet);

    // It starts below the edge and is fully up after its 400 ms slide.
    QVERIFY(sheet->panel()->y() > w.window.height() - sheet->panel()->height());
    QTest::qWait(BottomSheet::slideInMs / 4);
    QVERIFY(sheet->panel()->y() > w.window.height() - sheet->panel()->height());
    QTRY_COMPARE(sheet->panel()->geometry().bottom(), w.window.height() - 1);

    // The first field of the content has the keyboard.
    QCOMPARE(QApplication::focusWidget(), sheet->content()->findChild<QLineEdit*>(u"first"_s));

    // The window behind is dimmed with black at 54 %.
    const QImage image = w.window.grab().toImage();
    const QColor behind = image.pixelColor(200, 20);
    QVERIFY2(qAbs(behind.lightness() -
                  qRound(w.window.palette().window().color().lightness() * 0.46)) <= 6,
             qPrintable(behind.name()));
}

void BottomSheetTest::dimmedAreaAndDoubleDismissDoNothing()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    BottomSheet* sheet = BottomSheet::open(w.page, makeContent());
    std::unique_ptr<Outcome> outcome(track(sheet, &w.window));
    QPointer<BottomSheet> alive(sheet);
    QTRY_COMPARE(sheet->panel()->geometry().bottom(), w.window.height() - 1); // slid in

    QTest::mouseClick(&w.window, Qt::LeftButton, {}, QPoint(500, 20));
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(500, 20));
    QTest::qWait(50);
    QVERIFY(sheet->isOpen());
    QCOMPARE(outcome->count, 0);
    QVERIFY(w.sidebarField->text().isEmpty());

    sheet->dismiss(u"reload"_s);
    sheet->dismiss(std::nullopt);
    QCOMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));
    // Once closed it lets the window have its clicks back, then goes away.
    QVERIFY(w.window.childAt(10, 10) != sheet);
    QTRY_VERIFY(alive.isNull());
}

void BottomSheetTest::escapeClosesWithoutResult()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    BottomSheet* sheet = BottomSheet::open(w.page, makeContent());
    std::unique_ptr<Outcome> outcome(track(sheet, &w.window));
    auto* field = sheet->content()->findChild<QLineEdit*>(u"second"_s);
    QTest::keyClicks(field, u"typed"_s);
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::nullopt);
}

void BottomSheetTest::dragDown_data()
{
    QTest::addColumn<int>("steps");   // moves of 10 px each, 30 ms apart (≤ 333 px/s)
    QTest::addColumn<int>("flickPx"); // then one instant move of this many px
    QTest::addColumn<int>("holdMs");  // pause before release
    QTest::addColumn<bool>("closes");

    // Slow drags: only the share left on screen counts (limit 60 %).
    QTest::newRow("slow, about 74% still shown: springs back") << 9 << 0 << 150 << false;
    QTest::newRow("slow, about 56% still shown: closes") << 15 << 0 << 150 << true;
    // Fast: a downward flick closes even when most of the sheet is still up.
    QTest::newRow("flick of 40 px: closes") << 0 << 40 << 0 << true;
    // Upward: the sheet cannot go past its open position.
    QTest::newRow("upward: stays") << -6 << 0 << 0 << false;
}

void BottomSheetTest::dragDown()
{
    QFETCH(int, steps);
    QFETCH(int, flickPx);
    QFETCH(int, holdMs);
    QFETCH(bool, closes);

    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    BottomSheet* sheet = BottomSheet::open(w.page, makeContent(300));
    std::unique_ptr<Outcome> outcome(track(sheet, &w.window));
    QTRY_COMPARE(sheet->panel()->geometry().bottom(), w.window.height() - 1); // slid in
    const int openTop = sheet->panel()->y();
    QCOMPARE(sheet->panel()->height(), 300 + 22 + 20); // content and the sheet's own margins

    QPoint pos(sheet->panel()->geometry().center().x(), openTop + 8); // on the grip
    sendMouse(sheet, QEvent::MouseButtonPress, pos);
    for (int i = 0; i < std::abs(steps); ++i) {
        QTest::qWait(30);
        pos.ry() += steps > 0 ? 10 : -10;
        sendMouse(sheet, QEvent::MouseMove, pos);
    }
    if (flickPx) {
        pos.ry() += flickPx;
        sendMouse(sheet, QEvent::MouseMove, pos);
    }
    if (holdMs)
        QTest::qWait(holdMs);
    sendMouse(sheet, QEvent::MouseButtonRelease, pos);

    if (closes) {
        QCOMPARE(outcome->count, 1);
        QCOMPARE(outcome->result, std::nullopt);
    } else {
        QTest::qWait(300);
        QCOMPARE(outcome->count, 0);
        QTRY_COMPARE(sheet->panel()->y(), openTop);
    }
}

void BottomSheetTest::tabStaysInsideSheet()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    BottomSheet* sheet = BottomSheet::open(w.page, makeContent());
    auto* first = sheet->content()->findChild<QLineEdit*>(u"first"_s);
    auto* second = sheet->content()->findChild<QLineEdit*>(u"second"_s);
    QCOMPARE(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), second);
    QTest::keyClick(second, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), second);
}

void BottomSheetTest::followsWindowResize()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    BottomSheet* sheet = BottomSheet::open(w.page, makeContent());
    QTRY_COMPARE(sheet->panel()->geometry().bottom(), w.window.height() - 1); // slid in
    w.window.resize(800, 600);
    QTRY_COMPARE(sheet->geometry(), w.window.rect());
    QCOMPARE(sheet->panel()->geometry().bottom(), 599);
    QVERIFY(qAbs(sheet->panel()->geometry().center().x() - 400) <= 1); // centred
}

QTEST_MAIN(BottomSheetTest)
#include "BottomSheetTest.moc"
