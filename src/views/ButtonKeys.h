#pragma once

#include <QObject>

class QCoreApplication;

namespace tessarly {

/// Enter and Return press a focused button exactly as Space does: the button goes down on the
/// key press and clicks on its release, once per press; the key's auto-repeat presses nothing.
///
/// Qt's buttons only take Space (a QPushButton in a dialog also takes Enter, but clicks on
/// every auto-repeat). One application-wide filter gives every button, wherever it lives, the
/// same keys. It only acts when a button has the keyboard: Enter in a field, a list or a dialog
/// with no focused button keeps whatever meaning that place gives it.
class ButtonKeys final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ButtonKeys)

public:
    /// Installs the filter on the running application; a second call does nothing.
    static void install();
    /// Whether the filter is installed on the running application.
    static bool isInstalled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ButtonKeys(QObject* parent);
};

} // namespace tessarly
