/*
 * Shows the preferences as a window without a confirm step: a changed widget calls its setter in
 * Preferences at once. Preferences answers with changed(), and load() then fills every field again
 * from what is really in force, with the widgets' signals blocked so that filling them sets
 * nothing. Changes made elsewhere reach an open window by the same path. Since notes and the
 * problem text can change length, fitHeight() adjusts the window's least height after each fill
 * and after a failure is shown.
 */
#include "app/SettingsDialog.h"

#include "alerts/AlertSettings.h"
#include "app/Preferences.h"
#include "views/Theme.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

// Builds a field for a number of checks in a row, limited to the range that
// Preferences::setAlerts() clamps to, so a number taken here is stored unchanged.
QSpinBox* countBox(QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(AlertSettings::minCount, AlertSettings::maxCount);
    // A number is taken when it is complete (Enter, leaving the field, the arrows), not at
    // every keystroke: typing "10" must not apply "1" on the way.
    box->setKeyboardTracking(false);
    box->setAccelerated(false);
    return box;
}

// Makes a wrapping explanation in the dimmer placeholder colour. Its height depends on its width,
// which is why the dialog needs fitHeight().
QLabel* noteLabel(const QString& text, QWidget* parent)
{
    auto* note = new QLabel(text, parent);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    note->setPalette(palette);
    return note;
}

} // namespace

// Builds the groups from top to bottom, connects them and fills them last, when every widget that
// load() touches exists. The preferences are held by reference and must outlive the window.
SettingsDialog::SettingsDialog(Preferences& preferences, bool canKeepWatching, QWidget* parent)
    : QDialog(parent), m_preferences(preferences), m_canKeepWatching(canKeepWatching)
{
    setObjectName(u"settingsDialog"_s);
    setWindowTitle(u"Tessarly settings"_s);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);

    auto* alerts = new QGroupBox(u"Alerts"_s, this);
    auto* form = new QFormLayout(alerts);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_alerts = new QCheckBox(u"Notify me when a link goes down or comes back up"_s, alerts);
    form->addRow(m_alerts);
    m_failures = countBox(alerts);
    m_failures->setObjectName(u"failuresToDown"_s);
    form->addRow(u"Failed checks in a row before a link is down:"_s, m_failures);
    m_successes = countBox(alerts);
    m_successes->setObjectName(u"successesToUp"_s);
    form->addRow(u"Successful checks in a row before it is up again:"_s, m_successes);
    m_slowAlerts =
        new QCheckBox(u"Also when a link with a \"slow above\" answers slowly"_s, alerts);
    m_slowAlerts->setObjectName(u"slowAlerts"_s);
    m_slowAlerts->setToolTip(u"Set \"slow above\" in a link's form, under More checks. "
                             "Told once, after as many slow answers in a row as a link needs "
                             "to be down."_s);
    form->addRow(m_slowAlerts);
    m_certWarnDays = new QSpinBox(alerts);
    m_certWarnDays->setObjectName(u"certWarnDays"_s);
    m_certWarnDays->setRange(0, 3650);
    // A spin box shows its special text at its minimum, so the minimum has to stay 0, the number
    // that means no warning.
    m_certWarnDays->setSpecialValueText(u"never"_s);
    m_certWarnDays->setSuffix(u" days"_s);
    m_certWarnDays->setToolTip(u"For https links whose form sets no warning of its own."_s);
    form->addRow(u"Warn of a certificate's expiry:"_s, m_certWarnDays);
    column->addWidget(alerts);

    auto* history = new QGroupBox(u"History"_s, this);
    auto* historyColumn = new QVBoxLayout(history);
    m_recordHistory = new QCheckBox(u"Record history"_s, history);
    m_recordHistory->setObjectName(u"recordHistory"_s);
    historyColumn->addWidget(m_recordHistory);
    historyColumn->addWidget(
        noteLabel(u"Keeps every check's outcome on this computer for the history window's "
                  u"uptime, response times and down periods. Off, nothing is recorded."_s,
                  history));
    // Made without a parent; adding it to the group's column below gives it its owner.
    auto* budgetRow = new QFormLayout;
    budgetRow->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_historyBudget = new QSpinBox(history);
    m_historyBudget->setObjectName(u"historyBudget"_s);
    // Preferences accepts larger budgets than this field can show, so load() has to cap the
    // number.
    m_historyBudget->setRange(0, 1024 * 1024); // up to a TiB
    // From 1024 MiB, four steps up reach 2048.
    m_historyBudget->setSingleStep(256);
    m_historyBudget->setSpecialValueText(u"no limit"_s);
    m_historyBudget->setSuffix(u" MiB"_s);
    // A smaller budget deletes the oldest probes at the next write: while "2048" is typed, the
    // "2" must not count.
    m_historyBudget->setKeyboardTracking(false);
    m_historyBudget->setToolTip(
        u"Over this size the oldest probes go first; the minute and hour figures go last."_s);
    budgetRow->addRow(u"Keep the history file under:"_s, m_historyBudget);
    historyColumn->addLayout(budgetRow);
    column->addWidget(history);

    auto* look = new QGroupBox(u"Layout"_s, this);
    auto* lookColumn = new QVBoxLayout(look);
    m_compactLayout = new QCheckBox(u"Compact cards and tiles"_s, look);
    m_compactLayout->setObjectName(u"compactLayout"_s);
    lookColumn->addWidget(m_compactLayout);
    lookColumn->addWidget(noteLabel(
        u"Smaller cards on Home and tiles on Data, about twice as many on a screen."_s, look));
    column->addWidget(look);

    auto* running = new QGroupBox(u"Running"_s, this);
    auto* runningColumn = new QVBoxLayout(running);
    m_keepWatching = new QCheckBox(u"Keep watching in the background"_s, running);
    runningColumn->addWidget(m_keepWatching);
    // Empty until load() picks the text for a desktop with or without a tray.
    m_keepWatchingNote = noteLabel(QString(), running);
    runningColumn->addWidget(m_keepWatchingNote);
    m_startAtLogin = new QCheckBox(u"Start at login"_s, running);
    runningColumn->addWidget(m_startAtLogin);
    column->addWidget(running);

    m_problem = new QLabel(this);
    m_problem->setObjectName(u"settingsProblem"_s);
    m_problem->setWordWrap(true);
    // The error text is shown exactly as it comes, without being read as markup, and can be
    // selected for copying.
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette problemPalette = m_problem->palette();
    problemPalette.setColor(QPalette::WindowText, QColor::fromRgb(colors::red));
    m_problem->setPalette(problemPalette);
    m_problem->hide();
    column->addWidget(m_problem);

    column->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Nothing waits to be confirmed, so Enter in the window presses nothing by itself.
    for (QAbstractButton* button : buttons->buttons()) {
        // Push buttons in a QDialog are auto-default from the start, so Close would answer Enter
        // unless both flags were cleared.
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    // These signals also fire when code sets a value, not only when the user does, so load() has
    // to block them. Each setter ignores a value equal to the current one.
    connect(m_alerts, &QCheckBox::toggled, &m_preferences, &Preferences::setAlertsEnabled);
    connect(m_failures, &QSpinBox::valueChanged, &m_preferences, &Preferences::setFailuresToDown);
    connect(m_successes, &QSpinBox::valueChanged, &m_preferences, &Preferences::setSuccessesToUp);
    connect(m_slowAlerts, &QCheckBox::toggled, &m_preferences, &Preferences::setSlowAlerts);
    connect(m_certWarnDays, &QSpinBox::valueChanged, &m_preferences, &Preferences::setCertWarnDays);
    connect(m_keepWatching, &QCheckBox::toggled, &m_preferences, &Preferences::setKeepWatching);
    connect(m_recordHistory, &QCheckBox::toggled, &m_preferences, &Preferences::setRecordHistory);
    connect(m_historyBudget, &QSpinBox::valueChanged, &m_preferences,
            &Preferences::setHistoryBudgetMiB);
    connect(m_compactLayout, &QCheckBox::toggled, &m_preferences, &Preferences::setCompactLayout);
    // This box needs the setter's result, so it is not connected directly. By the time
    // setStartAtLogin() returns, its changed() signal has already run load(), which puts the tick
    // back to the entry's real state; after a failure the box is therefore right again, and only
    // the message is left to show.
    connect(m_startAtLogin, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_preferences.setStartAtLogin(checked)) {
            m_problem->hide();
            return;
        }
        m_problem->setText(m_preferences.startAtLoginError());
        m_problem->show();
        // The message may wrap over several lines, and load() measured the window before it was
        // shown.
        fitHeight();
    });
    connect(&m_preferences, &Preferences::changed, this, &SettingsDialog::load);

    setMinimumWidth(420);
    load();
}

// Changes the tick box's availability and the note under it; the stored choice stays as it was.
void SettingsDialog::setCanKeepWatching(bool can)
{
    m_canKeepWatching = can;
    load();
}

void SettingsDialog::load()
{
    // The blockers last until the end of the method. Without them, showing a stored budget of
    // 2097152 MiB, capped to the field's 1048576, would send the smaller number back and overwrite
    // the user's choice. A new widget that is filled here and connected to a setter needs a
    // blocker too.
    const QSignalBlocker blockAlerts(m_alerts);
    const QSignalBlocker blockFailures(m_failures);
    const QSignalBlocker blockSuccesses(m_successes);
    const QSignalBlocker blockSlow(m_slowAlerts);
    const QSignalBlocker blockCertDays(m_certWarnDays);
    const QSignalBlocker blockKeep(m_keepWatching);
    const QSignalBlocker blockRecord(m_recordHistory);
    const QSignalBlocker blockBudget(m_historyBudget);
    const QSignalBlocker blockStart(m_startAtLogin);
    const QSignalBlocker blockCompact(m_compactLayout);

    const AlertSettings& alerts = m_preferences.alerts();
    m_alerts->setChecked(alerts.enabled);
    m_failures->setValue(alerts.failuresToDown);
    m_successes->setValue(alerts.successesToUp);
    m_slowAlerts->setChecked(alerts.slowAlerts);
    m_certWarnDays->setValue(m_preferences.certWarnDays());
    m_recordHistory->setChecked(m_preferences.recordHistory());
    // The cap is applied as qint64, before narrowing to int. The stored budget stays larger until
    // the user changes this field.
    m_historyBudget->setValue(
        int(std::min<qint64>(m_preferences.historyBudgetMiB(), m_historyBudget->maximum())));
    m_compactLayout->setChecked(m_preferences.compactLayout());
    m_keepWatching->setChecked(m_preferences.keepWatching());
    // Without a tray the box is greyed but still shows the stored choice.
    m_keepWatching->setEnabled(m_canKeepWatching);
    m_keepWatchingNote->setText(
        m_canKeepWatching
            ? u"The links are checked while the Data page is shown too, and closing the "
              u"window leaves Tessarly in the tray; quit it from the tray icon's menu."_s
            : u"This desktop has no tray to keep Tessarly in, so closing the window quits."_s);
    // Read from the autostart entry each time, which is what undoes a tick whose write failed.
    m_startAtLogin->setChecked(m_preferences.startAtLogin());
    m_startAtLogin->setEnabled(m_preferences.canStartAtLogin());
    fitHeight();
}

void SettingsDialog::fitHeight()
{
    // A wrapped note needs more lines the narrower the window, but a window's minimum size
    // does not follow its layout's height for a width: left alone, the notes were cut off at
    // the bottom. The narrowest width the window allows needs the most height.
    QLayout* column = layout();
    // Texts may just have changed, so the layout's remembered sizes are dropped and worked out
    // again before they are asked for.
    column->invalidate();
    column->activate();
    // With the minimum of 420 set in the constructor and a layout that needs 380, the width
    // measured is 420; a layout that needs 450 makes it 450.
    const int narrowest = std::max(minimumWidth(), column->minimumSize().width());
    const int needed =
        std::max(column->totalHeightForWidth(narrowest), column->minimumSize().height());
    // Set anew on each call, so the least height can also fall when a shorter note replaces a
    // longer one.
    setMinimumHeight(needed);
    // The window only grows here: at a needed height of 700, one of 640 becomes 700 and one of 800
    // keeps its size.
    if (height() < needed)
        resize(width(), needed);
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // A spin box takes its typed number on Enter and passes the key on; here it stops. Every
    // change has applied already, so Enter never closes the window or presses a button that
    // does not have the focus (a focused one is pressed before the key gets here).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the key keeps it from going on to a parent, and returning early keeps QDialog
        // from looking for a default button to press.
        event->accept();
        return;
    }
    // Other keys keep their usual meaning in a dialog, such as Escape, which closes it.
    QDialog::keyPressEvent(event);
}

} // namespace tessarly
