/*
 * Checks that Return and Enter work a focused button the way Space does: down on the press, one
 * click on the release. The filter is installed once on the application before the tests and stays
 * active for all of them. Key events are sent straight to the button, so press, auto-repeat and
 * release can be controlled one by one, and signal spies count the clicks. A dialog with a default
 * button shows that a key meant for one button does not reach another, and that Enter in a text
 * field keeps its usual effect.
 */
#include "views/ButtonKeys.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// sendEvent delivers at once and passes through the application's event filters first, so the
// effect can be checked right after the call.
void sendKey(QWidget* target, QEvent::Type type, int key, bool autoRepeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers, key == Qt::Key_Space ? u" "_s : u"\r"_qs, autoRepeat);
    QApplication::sendEvent(target, &event);
}

/// A dialog with a field, a default button and another button, as message boxes are made.
struct Dialog
{
    // The layout makes the three widgets children of this dialog, which deletes them when it is
    // destroyed.
    QDialog dialog;
    QLineEdit* field = new QLineEdit;
    QPushButton* other = new QPushButton(u"Other"_s);
    QPushButton* fallback = new QPushButton(u"Default"_s);

    Dialog()
    {
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(fallback);
        fallback->setDefault(true);
        dialog.show();
        dialog.activateWindow();
    }
};

} // namespace

class ButtonKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        ButtonKeys::install();
        ButtonKeys::install(); // a second call adds no second filter
        QCOMPARE(qApp->findChildren<ButtonKeys*>().size(), 1);
    }

    void pressesOncePerPress_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::newRow("push button, Return") << u"push"_s << int(Qt::Key_Return);
        QTest::newRow("push button, keypad Enter") << u"push"_s << int(Qt::Key_Enter);
        QTest::newRow("tool button, Return") << u"tool"_s << int(Qt::Key_Return);
        // Qt's buttons handle Space by themselves, so this row holds the filter to the same
        // behaviour as the built-in key.
        QTest::newRow("push button, Space") << u"push"_s << int(Qt::Key_Space);
        QTest::newRow("button in a dialog, Return") << u"dialog"_s << int(Qt::Key_Return);
    }

    void pressesOncePerPress()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QWidget window;
        // Built for each row, even those that use the plain window, because the spy on its default
        // button needs it.
        Dialog dialog;
        QAbstractButton* button = nullptr;
        if (kind == u"dialog"_s) {
            // The button that is not the default is tested, so a key that also reached the dialog
            // would show as a click on fallback.
            button = dialog.other;
        } else {
            auto* layout = new QVBoxLayout(&window);
            if (kind == u"tool"_s)
                button = new QToolButton;
            else
                button = new QPushButton(u"Press"_s);
            layout->addWidget(button);
            window.show();
            // The dialog activated itself when it was built, so the window has to take activation
            // over before its button can get the focus.
            window.activateWindow();
        }
        QVERIFY(QTest::qWaitForWindowActive(button->window()));
        button->setFocus(Qt::TabFocusReason);
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QSignalSpy fallbackClicks(dialog.fallback, &QAbstractButton::clicked);

        // Down on the press, clicked on the release, as Space does.
        sendKey(button, QEvent::KeyPress, key);
        QVERIFY(button->isDown());
        QCOMPARE(clicks.size(), 0);
        // A held key: the auto-repeat presses nothing more.
        for (int i = 0; i < 5; ++i) {
            // A held key arrives as pairs of release and press, both flagged as auto-repeat. Code
            // that ignored the flag would count five clicks here.
            sendKey(button, QEvent::KeyRelease, key, true);
            sendKey(button, QEvent::KeyPress, key, true);
        }
        QCOMPARE(clicks.size(), 0);
        sendKey(button, QEvent::KeyRelease, key);
        QCOMPARE(clicks.size(), 1);
        QVERIFY(!button->isDown());
        // Only the focused button: the dialog's default one is not pressed as well.
        QCOMPARE(fallbackClicks.size(), 0);

        // A release whose press went elsewhere presses nothing.
        sendKey(button, QEvent::KeyRelease, key);
        QCOMPARE(clicks.size(), 1);
    }

    void leavesOtherPlacesTheirMeaning()
    {
        Dialog d;
        QVERIFY(QTest::qWaitForWindowActive(&d.dialog));
        QSignalSpy fallbackClicks(d.fallback, &QAbstractButton::clicked);
        QSignalSpy otherClicks(d.other, &QAbstractButton::clicked);

        // Enter in a dialog's field still presses the dialog's default button.
        d.field->setFocus(Qt::TabFocusReason);
        QSignalSpy returnPressed(d.field, &QLineEdit::returnPressed);
        // keyClick sends both press and release. The field emits returnPressed and lets the key go
        // on to the dialog, which clicks its default button.
        QTest::keyClick(d.field, Qt::Key_Return);
        QCOMPARE(returnPressed.size(), 1);
        QCOMPARE(fallbackClicks.size(), 1);
        QCOMPARE(otherClicks.size(), 0);
    }
};

QTEST_MAIN(ButtonKeysTest)
#include "ButtonKeysTest.moc"
