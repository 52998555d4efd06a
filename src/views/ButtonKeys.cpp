#include "views/ButtonKeys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>

using namespace Qt::StringLiterals;

namespace tessarly {

ButtonKeys::ButtonKeys(QObject* parent) : QObject(parent)
{
    setObjectName(u"buttonKeys"_s);
}

void ButtonKeys::install()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || isInstalled())
        return;
    app->installEventFilter(new ButtonKeys(app));
}

bool ButtonKeys::isInstalled()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->findChild<ButtonKeys*>(QString(), Qt::FindDirectChildrenOnly);
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Enter with Ctrl, Alt or Shift is left to whoever gives it a meaning.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    // The event travels up from the focused widget when it is ignored; only the button that
    // has the keyboard is pressed, never a button that merely contains the focused widget.
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled())
        return false;

    // The button's own Space handling does the rest: down on the press, click on the release
    // if it is still down, auto-repeat ignored.
    QKeyEvent space(type, Qt::Key_Space, modifiers, u" "_s, key->isAutoRepeat(),
                    ushort(key->count()));
    QCoreApplication::sendEvent(button, &space);
    return true;
}

} // namespace tessarly
