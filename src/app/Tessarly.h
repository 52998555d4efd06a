#pragma once

#include "probe/ProbeServices.h"

#include <QPalette>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QApplication;

namespace tessarly {

namespace checks {
class CertificateLog;
class ChecksStore;
class SecretStore;
} // namespace checks

class AlertsController;
class CertificateWatch;
class CheckedRequests;
class AlertsTray;
class BackgroundWatch;
class DbHelper;
class Preferences;
class HistoryRecorder;
class HistorySource;
class HistoryWindows;
class HttpEngine;
class LinkWatcher;
class ProbeOutcomes;
class RootPage;
class SettingsDialog;

/// The application view: fixes the application-wide settings (title, colours, style, locale)
/// and holds the one main window, RootPage, the HTTP engine and the clock every probe and
/// view runs on, the watcher that runs every active link's cycle and the feed of the outcomes
/// those cycles show.
class Tessarly final
{
    Q_DISABLE_COPY_MOVE(Tessarly)

public:
    /// Applies the settings to `app` and creates the main window on a storage of its own.
    explicit Tessarly(QApplication& app);
    /// The same on `storage`, which the application object then owns: it outlives the window
    /// and everything else here, and its destructor joins the database thread.
    Tessarly(QApplication& app, std::unique_ptr<DbHelper> storage);
    /// The same, keeping secret header values in `secrets` rather than the desktop's keyring
    /// (tests hand in one that keeps them in memory).
    Tessarly(QApplication& app, std::unique_ptr<DbHelper> storage,
             std::unique_ptr<checks::SecretStore> secrets);
    ~Tessarly();

    void show();
    /// Shows the window un-minimised, raised and active (a second launch asks for this).
    void bringToFront();
    RootPage& rootPage() const { return *m_rootPage; }
    /// The one storage every page reads and writes links through.
    DbHelper& storage() const { return *m_storage; }
    /// The clock and the HTTP engine the watcher's cycles and the window's views run on.
    ProbeServices probeServices() const;
    /// Every outcome a link's cycle shows, whichever page is on screen.
    ProbeOutcomes& probeOutcomes() const { return *m_probeOutcomes; }
    /// The links' extra checks, the keyring their secrets are in, and the probes' view of both.
    checks::ChecksStore& checks() const { return *m_checks; }
    checks::SecretStore& secrets() const { return *m_secrets; }
    CheckedRequests& checkedRequests() const { return *m_checkedRequests; }
    /// The server certificates the probes saw, and their warnings.
    checks::CertificateLog& certificates() const { return *m_certificates; }
    CertificateWatch& certificateWatch() const { return *m_certificateWatch; }
    /// What the history window of link `id` says of its checks and its certificate.
    QString checksInfo(qint64 id) const;
    /// The cycles of the active links, which the Home cards show.
    LinkWatcher& watcher() const { return *m_watcher; }
    /// The alerts that follow those outcomes, and the tray icon (with its menu) showing them.
    AlertsController& alerts() const { return *m_alerts; }
    AlertsTray& tray() const { return *m_tray; }
    /// The user's choices, and what closing the window does with them.
    Preferences& preferences() const { return *m_preferences; }
    BackgroundWatch& background() const { return *m_background; }
    /// The record of every outcome shown, where the history view and the cards' tooltips read.
    HistorySource& history() const;
    HistoryRecorder& historyRecorder() const { return *m_history; }
    /// The history windows the pages open, one per link.
    HistoryWindows& historyWindows() const { return *m_historyWindows; }

    /// Opens the settings window over the main window (or raises the one already open). The
    /// tray's "Settings…", the sidebar's settings button and Ctrl+, lead here.
    void openSettings();
    SettingsDialog* settingsDialog() const;
    /// The window's Ctrl+, (and the platform's own Preferences keys).
    QAction* settingsAction() const { return m_settingsAction; }

    /// What identifies one running Tessarly: the database file `storage` works on (the
    /// Documents folder's path when that file cannot be located).
    static QString instanceKey(const DbHelper& storage);

    /// Title, names, locale, style and palette of the running application.
    static void applySettings();
    /// A light palette whose primary (highlight) colour is the Material blue.
    static QPalette lightPalette();

private:
    /// Runs the links' cycles as the page shown and the choice of watching in the background
    /// say.
    void updateWatchMode();

    // Made first and destroyed last: every other member and the window borrow it.
    std::unique_ptr<DbHelper> m_storage;
    // Made before the watcher and the window, whose cycles probe through it, and destroyed
    // after them; unfinished probes are dropped with it.
    std::unique_ptr<HttpEngine> m_engine;
    // Made before the window and destroyed after it: the cards borrow it.
    std::unique_ptr<ProbeOutcomes> m_probeOutcomes;
    // The checks and the probes' view of them, made before the watcher whose cycles ask it.
    std::unique_ptr<checks::SecretStore> m_secrets;
    std::unique_ptr<checks::ChecksStore> m_checks;
    std::unique_ptr<CheckedRequests> m_checkedRequests;
    // Publishes to the feed and outlives the window, whose cards borrow its cycles.
    std::unique_ptr<LinkWatcher> m_watcher;
    std::unique_ptr<Preferences> m_preferences;
    // Follows the feed and hears the alerts' changes of state: made after the feed, gone
    // after the alerts and before the feed.
    std::unique_ptr<HistoryRecorder> m_history;
    // Follow the feed, so they go before it.
    std::unique_ptr<AlertsController> m_alerts;
    std::unique_ptr<AlertsTray> m_tray;
    std::unique_ptr<checks::CertificateLog> m_certificates;
    std::unique_ptr<CertificateWatch> m_certificateWatch;
    std::unique_ptr<RootPage> m_rootPage;
    std::unique_ptr<BackgroundWatch> m_background;
    QPointer<SettingsDialog> m_settingsDialog;
    QAction* m_settingsAction = nullptr;
    // The windows themselves are the main window's children; this only finds them again.
    std::unique_ptr<HistoryWindows> m_historyWindows;
};

} // namespace tessarly
