#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tessarly {

class AlertsController;
class Preferences;
struct AlertOverview;

/// How the tray icon and the window caption show an overview of the watched links.
struct TrayLook
{
    enum class Colour
    {
        Green, ///< every watched link that has an answer is up
        Red,   ///< at least one is down
        Grey,  ///< offline, paused, alerts off, or nothing known yet
    };
    Colour colour = Colour::Grey;
    QString toolTip;
    /// The main window's title: "Tessarly", or "Tessarly — 2 down".
    QString caption;

    static TrayLook of(const AlertOverview& overview);
    static QColor colourOf(Colour colour);
    /// A filled circle in `colour`, at the sizes trays ask for.
    static QIcon icon(Colour colour);
};

/// The tray icon (where the desktop has a tray) with its menu: Show Tessarly, Pause alerts,
/// Keep watching in the background, Start at login, Settings…, Quit. The menu exists
/// even without a tray, so it can be driven offscreen.
class AlertsTray final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertsTray)

public:
    /// Creates the tray icon only when `withIcon` (see QSystemTrayIcon::isSystemTrayAvailable)
    /// is true; follows `controller` (borrowed) from now on.
    explicit AlertsTray(bool withIcon, QObject* parent = nullptr);
    ~AlertsTray() override;

    /// Follows `controller`'s overview and drives its pauses (borrowed).
    void attach(AlertsController& controller);
    /// Shows and toggles the two checks of `preferences` (borrowed), following its changes.
    void attach(Preferences& preferences);

    QSystemTrayIcon* icon() const { return m_icon.get(); }
    QMenu* menu() const { return m_menu.get(); }
    const TrayLook& look() const { return m_look; }

    QAction* showAction() const { return m_show; }
    QAction* pauseHourAction() const { return m_pauseHour; }
    QAction* pauseTomorrowAction() const { return m_pauseTomorrow; }
    QAction* pauseResumedAction() const { return m_pauseResumed; }
    QAction* resumeAction() const { return m_resume; }
    QAction* keepWatchingAction() const { return m_keepWatching; }
    QAction* startAtLoginAction() const { return m_startAtLogin; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }

    /// One link in "Mute alerts of": its id, its name, whether it is muted now.
    struct MuteChoice
    {
        qint64 id = 0;
        QString name;
        bool muted = false;
    };
    /// The links "Mute alerts of" lists, asked each time the menu opens.
    void setMuteChoices(std::function<QList<MuteChoice>()> choices);
    QMenu* muteMenu() const { return m_muteMenu; }

Q_SIGNALS:
    /// "Show Tessarly" was chosen, or the icon clicked.
    void showRequested();
    /// "Settings…" was chosen.
    void settingsRequested();
    /// The user muted (true) or unmuted a link's alerts in "Mute alerts of".
    void muteToggled(qint64 linkId, bool muted);
    /// The caption changed (the window's title should follow).
    void captionChanged(const QString& caption);

private:
    void refresh();
    void refreshChecks();

    AlertsController* m_controller = nullptr;
    Preferences* m_preferences = nullptr;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    TrayLook m_look;
    bool m_lookSet = false;
    QAction* m_show = nullptr;
    QAction* m_pauseHour = nullptr;
    QAction* m_pauseTomorrow = nullptr;
    QAction* m_pauseResumed = nullptr;
    QAction* m_resume = nullptr;
    QAction* m_keepWatching = nullptr;
    QAction* m_startAtLogin = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
    QMenu* m_muteMenu = nullptr;
    std::function<QList<MuteChoice>()> m_muteChoices;
};

} // namespace tessarly
