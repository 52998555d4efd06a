#pragma once

#include "alerts/AlertSettings.h"
#include "app/Autostart.h"

#include <QObject>

#include <memory>

#include <QSettings>

namespace tessarly {

/// The user's choices, kept where the platform keeps settings (QSettings): the alerts (on or
/// off, N failures to go down, M successes to come back up), whether the links are watched in
/// the background (while another page is shown, and with the window closed to the tray), and
/// whether the probes' history is recorded. "Start at login" is the autostart entry itself. Bad
/// or missing stored values read as the defaults. Every change is written at once and
/// announced, so the settings dialog, the tray menu and the running alerts stay in step.
class Preferences final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Preferences)

public:
    /// Reads and writes `store` (the application's standard settings when null).
    explicit Preferences(std::unique_ptr<QSettings> store = {}, Autostart autostart = Autostart(),
                         QObject* parent = nullptr);
    ~Preferences() override;

    const AlertSettings& alerts() const { return m_alerts; }
    bool keepWatching() const { return m_keepWatching; }
    /// "Record history" (on when missing or unreadable).
    bool recordHistory() const { return m_recordHistory; }
    /// "Compact cards and tiles" (off when missing or unreadable).
    bool compactLayout() const { return m_compactLayout; }
    /// The size the history file is kept to ("history/budgetMiB", in MiB; 0: no limit but the
    /// time limits; 1 GiB when missing or unreadable). Read when the program starts.
    qint64 historyBudgetBytes() const;
    /// The same in MiB, as the settings window shows it.
    qint64 historyBudgetMiB() const { return historyBudgetBytes() / (1024 * 1024); }
    /// Days before a server certificate's expiry that a link without its own warning is
    /// told of (0: never); 14 unless the user changes it.
    int certWarnDays() const { return m_certWarnDays; }
    bool startAtLogin() const { return m_autostart.isEnabled(); }
    bool canStartAtLogin() const { return Autostart::isSupported(); }
    const Autostart& autostart() const { return m_autostart; }

    void setAlerts(const AlertSettings& alerts);
    void setAlertsEnabled(bool enabled);
    void setFailuresToDown(int count);
    void setSuccessesToUp(int count);
    void setSlowAlerts(bool on);
    void setKeepWatching(bool keep);
    void setRecordHistory(bool record);
    void setCompactLayout(bool compact);
    void setCertWarnDays(int days);
    /// Keeps the history file under `mib` MiB from the next write on (0: no limit).
    void setHistoryBudgetMiB(qint64 mib);
    /// Writes or removes the autostart entry; false when that failed (startAtLoginError()).
    bool setStartAtLogin(bool start);
    QString startAtLoginError() const { return m_autostart.errorString(); }

    /// Where the choices are kept (QSettings::fileName()).
    QString fileName() const;

    /// "Keep watching in the background" as stored (off when missing or unreadable); where it
    /// was never stored, the earlier "Keep watching when the window is closed".
    static bool readKeepWatching(const QSettings& settings);

Q_SIGNALS:
    void alertsChanged(const AlertSettings& alerts);
    void recordHistoryChanged(bool record);
    void compactLayoutChanged(bool compact);
    void historyBudgetChanged(qint64 bytes);
    /// Any choice changed (or a write of one failed and it stayed as it was).
    void changed();

private:
    std::unique_ptr<QSettings> m_store;
    Autostart m_autostart;
    AlertSettings m_alerts;
    bool m_keepWatching = false;
    bool m_recordHistory = true;
    bool m_compactLayout = false;
    int m_certWarnDays = 14;
};

} // namespace tessarly
