#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QSpinBox;

namespace tessarly {

class Preferences;

/// The settings window: alerts on or off, failures before a link is down and successes before
/// it is up again (1 to 10 each), recording the history, keeping watch when the window is closed,
/// starting at login. Every change applies at once, so there is nothing to confirm: Esc or Close
/// just closes. Enter in a number field takes the typed number and leaves the window open.
class SettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    /// Follows `preferences` (borrowed), which may also change from the tray menu meanwhile.
    /// `canKeepWatching`: whether there is a tray to keep watching from.
    SettingsDialog(Preferences& preferences, bool canKeepWatching, QWidget* parent = nullptr);

    void setCanKeepWatching(bool can);

    QCheckBox* alertsBox() const { return m_alerts; }
    QSpinBox* failuresBox() const { return m_failures; }
    QSpinBox* successesBox() const { return m_successes; }
    QCheckBox* keepWatchingBox() const { return m_keepWatching; }
    QCheckBox* recordHistoryBox() const { return m_recordHistory; }
    QSpinBox* historyBudgetBox() const { return m_historyBudget; }
    QCheckBox* compactLayoutBox() const { return m_compactLayout; }
    QCheckBox* startAtLoginBox() const { return m_startAtLogin; }
    QLabel* problemLabel() const { return m_problem; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// Shows the preferences as they are now.
    void load();
    /// Makes the window tall enough for its wrapped notes at its narrowest.
    void fitHeight();

    Preferences& m_preferences;
    bool m_canKeepWatching = true;
    QCheckBox* m_alerts = nullptr;
    QCheckBox* m_slowAlerts = nullptr;
    QSpinBox* m_certWarnDays = nullptr;
    QSpinBox* m_failures = nullptr;
    QSpinBox* m_successes = nullptr;
    QCheckBox* m_keepWatching = nullptr;
    QLabel* m_keepWatchingNote = nullptr;
    QCheckBox* m_recordHistory = nullptr;
    QSpinBox* m_historyBudget = nullptr;
    QCheckBox* m_compactLayout = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    QLabel* m_problem = nullptr;
};

} // namespace tessarly
