#pragma once

#include <QObject>

namespace tessarly {

class Preferences;
class RootPage;

/// "Keep watching in the background": with the choice on and a tray to come back from,
/// closing the main window hides it, on whatever page it shows, and the links go on being
/// probed (the watcher runs them whatever page is shown); the tray's Quit ends the program,
/// and so do a termination signal and the session's end. With the choice off, or with no
/// tray, closing ends the program as ever.
class BackgroundWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackgroundWatch)

public:
    /// Watches `window`'s close requests (both borrowed). `trayAvailable`: whether the
    /// desktop has a tray (QSystemTrayIcon::isSystemTrayAvailable()).
    BackgroundWatch(RootPage& window, Preferences& preferences, bool trayAvailable,
                    QObject* parent = nullptr);
    ~BackgroundWatch() override;

    void setTrayAvailable(bool available);
    bool trayAvailable() const { return m_trayAvailable; }
    /// Whether closing the window now hides it instead of ending the program.
    bool keepsWatching() const;
    /// Whether the window is hidden in the background.
    bool isInBackground() const { return m_inBackground; }

Q_SIGNALS:
    /// The window went to the background (true) or came back (false).
    void backgroundChanged(bool inBackground);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void goToBackground();
    void comeBack();

    RootPage& m_window;
    Preferences& m_preferences;
    bool m_trayAvailable = false;
    bool m_inBackground = false;
    bool m_ending = false; // the application was asked to quit
    bool m_quitOnLastWindowClosed = true;
};

} // namespace tessarly
