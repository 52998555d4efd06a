#include "app/Tessarly.h"

#include "alerts/Notifier.h"
#include "app/AlertsController.h"
#include "app/AlertsTray.h"
#include "app/BackgroundWatch.h"
#include "app/CertificateWatch.h"
#include "app/CheckedRequests.h"
#include "app/HistoryWindows.h"
#include "app/Preferences.h"
#include "app/RootPage.h"
#include "app/SettingsDialog.h"
#include "app/Sidebar.h"
#include "app/SidebarState.h"
#include "base/Clock.h"
#include "bloc/DataBloc.h"
#include "checks/CertificateLog.h"
#include "checks/ChecksJson.h"
#include "checks/ChecksStore.h"
#include "checks/SecretStore.h"
#include "history/HistoryRecorder.h"
#include "historyview/HistoryView.h"
#include "probe/HttpEngine.h"
#include "probe/LinkWatcher.h"
#include "probe/ProbeOutcomes.h"
#include "probe/ProbeText.h"
#include "storage/DbHelper.h"
#include "views/ButtonKeys.h"
#include "views/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QToolTip>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

Tessarly::Tessarly(QApplication& app) : Tessarly(app, std::make_unique<DbHelper>()) {}

Tessarly::Tessarly(QApplication& app, std::unique_ptr<DbHelper> storage)
    : Tessarly(app, std::move(storage), std::make_unique<checks::KeychainSecretStore>())
{}

Tessarly::Tessarly(QApplication& app, std::unique_ptr<DbHelper> storage,
                   std::unique_ptr<checks::SecretStore> secrets)
    : m_storage(std::move(storage))
{
    Q_UNUSED(app) // the settings are the running application's; it must exist first
    applySettings();
    m_engine = std::make_unique<HttpEngine>();
    m_probeOutcomes = std::make_unique<ProbeOutcomes>();
    m_secrets = std::move(secrets);
    m_checks = std::make_unique<checks::ChecksStore>(checks::ChecksStore::defaultPath());
    m_checkedRequests = std::make_unique<CheckedRequests>(*m_checks, *m_secrets, Clock::system());
    m_watcher = std::make_unique<LinkWatcher>(probeServices(), m_probeOutcomes.get());
    // A link's changed checks, or a secret the keyring gave late, are probed at once (a
    // running cycle's next probe would otherwise wait out its countdown).
    const auto probeAgain = [this](qint64 id) {
        if (LinkCycle* cycle = m_watcher->cycle(id); cycle && !cycle->isStopped())
            cycle->requestRender();
    };
    QObject::connect(m_checks.get(), &checks::ChecksStore::changed, m_watcher.get(), probeAgain);
    QObject::connect(m_checkedRequests.get(), &CheckedRequests::secretsArrived, m_watcher.get(),
                     probeAgain);
    // A deleted link's checks go with it, and its secrets leave the keyring.
    QObject::connect(m_watcher.get(), &LinkWatcher::linkDeleted, m_checks.get(),
                     [this](qint64 id) { m_checks->remove(id); });
    QObject::connect(m_checks.get(), &checks::ChecksStore::removed, m_secrets.get(),
                     [this](qint64, const checks::LinkChecks& gone) {
                         for (const checks::HeaderSetting& h : gone.headers) {
                             if (h.secret && !h.secretRef.isEmpty())
                                 m_secrets->remove(h.secretRef, m_secrets.get(),
                                                   [](const QString&) {});
                         }
                     });
    m_preferences = std::make_unique<Preferences>();
    HistoryRecorder::Options historyOptions;
    historyOptions.recording = m_preferences->recordHistory();
    historyOptions.budgetBytes = m_preferences->historyBudgetBytes();
    // "Export CSV…" never replaces a file the program keeps.
    try {
        historyOptions.keptFiles.push_back({m_storage->databasePath(), u"links database"_s,
                                            history::KeptFile::sqliteSideSuffixes()});
    } catch (const std::exception&) {
        // No Documents folder: the storage reports it on its first operation, and there is no
        // links file that an export could replace.
    }
    // QSettings writes through a lock file beside its own.
    historyOptions.keptFiles.push_back(
        {m_preferences->fileName(), u"settings file"_s, {u".lock"_s}});
    m_history = std::make_unique<HistoryRecorder>(std::move(historyOptions));
    m_history->follow(*m_probeOutcomes);
    QObject::connect(m_preferences.get(), &Preferences::recordHistoryChanged, m_history.get(),
                     &HistoryRecorder::setRecording);
    QObject::connect(m_preferences.get(), &Preferences::historyBudgetChanged, m_history.get(),
                     &HistoryRecorder::setBudgetBytes);
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    m_tray = std::make_unique<AlertsTray>(trayAvailable);
    m_alerts = std::make_unique<AlertsController>(*m_probeOutcomes, probeServices().clock,
                                                  AlertsController::desktopNotifier(m_tray->icon()),
                                                  m_preferences->alerts());
    m_alerts->followNetworkInformation();
    // The history's incidents are the engine's confirmed down periods, alerts on or not.
    m_alerts->setStateObserver([history = m_history.get()](const LinkStateChange& c) {
        if (c.retracted)
            history->linkDownRetracted(c.linkId);
        else if (c.to == LinkState::Down)
            history->linkWentDown(c.linkId, c.downSinceUtc, c.firstFailureText);
        else if (c.to == LinkState::Up)
            history->linkCameUp(c.linkId, c.atUtc); // also ends one left open by a restart
    });
    // Links already down when the program last ended are not announced again as new.
    QObject::connect(m_history.get(), &HistoryRecorder::openIncidentsFound, m_alerts.get(),
                     &AlertsController::restoreDown);
    // A deleted link takes its history with it; one switched off keeps it.
    QObject::connect(m_watcher.get(), &LinkWatcher::linkDeleted, m_history.get(),
                     &HistoryRecorder::forgetLink);
    // A link that goes away leaves the alerts (and the tray) at once, so one that was down
    // does not keep the tray red.
    QObject::connect(m_watcher.get(), &LinkWatcher::linkDeleted, m_alerts.get(),
                     &AlertsController::forgetLink);
    QObject::connect(m_watcher.get(), &LinkWatcher::linkSwitchedOff, m_alerts.get(),
                     &AlertsController::forgetLink);
    // A renamed link is named so in the tray and the caption before its next probe.
    QObject::connect(m_watcher.get(), &LinkWatcher::linkChanged, m_alerts.get(),
                     &AlertsController::linkChanged);
    const HistorySource* history = m_history.get();
    m_rootPage =
        std::make_unique<RootPage>(*m_storage, probeServices(),
                                   HomeSources{.watcher = m_watcher.get(),
                                               .history = history,
                                               .slowAboveMs = [checks = m_checks.get()](qint64 id) {
                                                   return checks->checksFor(id).slowAboveMs;
                                               }});
    m_rootPage->setChecks(
        {m_checks.get(), m_secrets.get(), [this](const QString& ref, const QString& value) {
             m_checkedRequests->secretKept(ref, value);
         }});
    // After the window's first load, which opens the database.
    m_watcher->followStorage(*m_storage);
    m_rootPage->setWindowTitle(u"Tessarly"_s);
    m_rootPage->setCompact(m_preferences->compactLayout());
    QObject::connect(m_preferences.get(), &Preferences::compactLayoutChanged, m_rootPage.get(),
                     &RootPage::setCompact);
    m_historyWindows =
        std::make_unique<HistoryWindows>(history, m_rootPage.get(), m_probeOutcomes.get());
    m_certificates =
        std::make_unique<checks::CertificateLog>(checks::CertificateLog::defaultPath());
    m_certificateWatch =
        std::make_unique<CertificateWatch>(*m_probeOutcomes, *m_certificates, *m_checks, *m_alerts);
    m_certificateWatch->setDefaultWarnDays(m_preferences->certWarnDays());
    QObject::connect(m_preferences.get(), &Preferences::changed, m_certificateWatch.get(), [this] {
        m_certificateWatch->setDefaultWarnDays(m_preferences->certWarnDays());
    });
    QObject::connect(m_watcher.get(), &LinkWatcher::linkDeleted, m_certificates.get(),
                     [this](qint64 id) { m_certificates->remove(id); });
    // A history window shows its link's checks as they are now, and as they change while it is
    // open (edited on Data, or imported by another Tessarly).
    const auto showChecks = [this](HistoryView* view, qint64 id) {
        view->setChecksInfo(checksInfo(id));
        const checks::LinkChecks c = m_checks->checksFor(id);
        view->setSlowAboveMs(c.slowAboveMs);
        const QString placeholder = QString::fromLatin1(checks::secretPlaceholder);
        view->setCurlHeaders(m_checkedRequests->headersFor(c, placeholder),
                             m_checkedRequests->revealedHeadersFor(c, placeholder));
    };
    QObject::connect(m_rootPage.get(), &RootPage::historyRequested, m_historyWindows.get(),
                     [this, showChecks](const ApiData& link) {
                         HistoryView* view = m_historyWindows->open(link);
                         if (view && link.id)
                             showChecks(view, *link.id);
                     });
    QObject::connect(m_checks.get(), &checks::ChecksStore::changed, m_historyWindows.get(),
                     [this, showChecks](qint64 id) {
                         if (HistoryView* view = m_historyWindows->view(id))
                             showChecks(view, id);
                     });

    // Each link's own alerting comes from its checks, now and whenever they change.
    const auto applyPolicy = [this](qint64 id) {
        const checks::LinkChecks c = m_checks->checksFor(id);
        m_alerts->setLinkPolicy(id, {c.muted, c.failuresToDown, c.successesToUp, c.slowAboveMs});
    };
    for (const qint64 id : m_checks->linkIds())
        applyPolicy(id);
    QObject::connect(m_checks.get(), &checks::ChecksStore::changed, m_alerts.get(), applyPolicy);
    m_tray->setMuteChoices([this] {
        QList<AlertsTray::MuteChoice> choices;
        for (const qint64 id : m_watcher->linkIds()) {
            if (id <= 0)
                continue; // not saved: no checks to keep a mute in
            const ApiData& link = m_watcher->cycle(id)->link();
            choices.push_back({id, link.nama.value_or(link.url.value_or(QString())),
                               m_checks->checksFor(id).muted});
        }
        std::sort(choices.begin(), choices.end(), [](const auto& a, const auto& b) {
            return QString::localeAwareCompare(a.name, b.name) < 0;
        });
        return choices;
    });
    QObject::connect(m_tray.get(), &AlertsTray::muteToggled, m_checks.get(),
                     [this](qint64 id, bool muted) {
                         checks::LinkChecks c = m_checks->checksFor(id);
                         c.muted = muted;
                         m_checks->set(id, c); // a file that cannot be written keeps it as it was
                     });

    // The caption carries the tray's summary ("Tessarly — 1 down").
    m_tray->attach(*m_alerts);
    QObject::connect(m_tray.get(), &AlertsTray::captionChanged, m_rootPage.get(),
                     &QWidget::setWindowTitle);
    QObject::connect(m_tray.get(), &AlertsTray::showRequested, m_rootPage.get(),
                     [this] { bringToFront(); });
    // A notification's click shows the links it spoke of on Home.
    QObject::connect(m_alerts.get(), &AlertsController::activated, m_rootPage.get(),
                     [this](const QList<qint64>& linkIds) {
                         bringToFront();
                         m_rootPage->showLinks(linkIds);
                     });

    // The settings: changes reach the running alerts at once; the tray's checks follow them.
    QObject::connect(m_preferences.get(), &Preferences::alertsChanged, m_alerts.get(),
                     &AlertsController::setSettings);
    m_tray->attach(*m_preferences);
    m_background = std::make_unique<BackgroundWatch>(*m_rootPage, *m_preferences, trayAvailable);
    QObject::connect(m_tray.get(), &AlertsTray::settingsRequested, m_rootPage.get(),
                     [this] { openSettings(); });
    QObject::connect(m_rootPage->sidebar(), &Sidebar::settingsRequested, m_rootPage.get(),
                     [this] { openSettings(); });
    m_settingsAction = new QAction(u"Settings…"_s, m_rootPage.get());
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Comma)))
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settingsAction->setShortcuts(keys);
    m_settingsAction->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(m_settingsAction, &QAction::triggered, m_rootPage.get(),
                     [this] { openSettings(); });
    m_rootPage->addAction(m_settingsAction);

    // The page shown and the choice of watching in the background decide whether the
    // cycles run.
    QObject::connect(&m_rootPage->sidebarState(), &SidebarState::changed, m_watcher.get(),
                     [this] { updateWatchMode(); });
    QObject::connect(m_preferences.get(), &Preferences::changed, m_watcher.get(),
                     [this] { updateWatchMode(); });
    updateWatchMode();
}

void Tessarly::updateWatchMode()
{
    constexpr int homeIndex = 0;
    if (m_preferences->keepWatching())
        m_watcher->setMode(LinkWatcher::Mode::Always);
    else if (m_rootPage->sidebarState().selectedIndex() == homeIndex)
        // The Home page starts its links' cycles as it renders its cards, and stops them when
        // it lets its cards go, exactly as when each card ran its own.
        m_watcher->setMode(LinkWatcher::Mode::ViewDriven);
    else
        // Nothing is probed while another page is shown.
        m_watcher->setMode(LinkWatcher::Mode::Off);
    // Said plainly in the tray and the caption, rather than showing states nobody checks.
    m_alerts->setUnwatched(m_watcher->mode() == LinkWatcher::Mode::Off);
}

Tessarly::~Tessarly()
{
    // The dialog borrows the preferences; it goes with the window, before them.
    delete m_settingsDialog;
}

SettingsDialog* Tessarly::settingsDialog() const
{
    return m_settingsDialog.data();
}

void Tessarly::openSettings()
{
    if (!m_settingsDialog) {
        m_settingsDialog =
            new SettingsDialog(*m_preferences, m_background->trayAvailable(), m_rootPage.get());
        m_settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        m_settingsDialog->open();
        return;
    }
    m_settingsDialog->setCanKeepWatching(m_background->trayAvailable());
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

QString Tessarly::checksInfo(qint64 id) const
{
    QStringList parts;
    const auto cert = m_certificates->recordFor(id);
    if (cert && cert->notAfterUtc.isValid()) {
        const qint64 days = QDateTime::currentDateTimeUtc().secsTo(cert->notAfterUtc) / 86400;
        parts << u"Certificate expires %1 (%2), seen since %3"_s.arg(
            probe::formatCertificateTime(cert->notAfterUtc),
            days < 1 ? u"within a day"_s : u"in %1 days"_s.arg(days),
            probe::formatCertificateTime(cert->firstSeenUtc));
    }
    if (cert && !cert->lastFailure.isEmpty())
        parts << u"last failure with a reason (%1): %2"_s.arg(
            probe::formatCertificateTime(cert->lastFailureUtc), cert->lastFailure);
    const checks::LinkChecks c = m_checks->checksFor(id);
    if (c.slowAboveMs)
        parts << u"slow above %1 ms"_s.arg(*c.slowAboveMs);
    if (c.muted)
        parts << u"alerts muted"_s;
    return parts.join(u" · "_s);
}

ProbeServices Tessarly::probeServices() const
{
    return {Clock::system(), *m_engine, m_checkedRequests.get()};
}

HistorySource& Tessarly::history() const
{
    return *m_history;
}

void Tessarly::show()
{
    // Centred on the screen it opens on, at a size that suits the page's grid of tiles.
    if (const QScreen* screen = m_rootPage->screen()) {
        const QRect available = screen->availableGeometry();
        QRect frame(QPoint(0, 0), m_rootPage->size().boundedTo(available.size()));
        frame.moveCenter(available.center());
        m_rootPage->setGeometry(frame);
    }
    m_rootPage->show();
}

void Tessarly::bringToFront()
{
    m_rootPage->setWindowState((m_rootPage->windowState() & ~Qt::WindowMinimized) |
                               Qt::WindowActive);
    m_rootPage->show();
    m_rootPage->raise();
    m_rootPage->activateWindow();
}

QString Tessarly::instanceKey(const DbHelper& storage)
{
    try {
        return storage.databasePath();
    } catch (const std::exception&) {
        // The storage reports this failure itself on its first operation; two launches that
        // cannot find the file still share one key, so they still meet.
        return QDir::homePath();
    }
}

void Tessarly::applySettings()
{
    QApplication::setApplicationName(u"Tessarly"_s);
    // No display name: on X11 Qt appends a set one to every window title, which made the main
    // window "Tessarly — 3 down — Tessarly". Where a name is shown, the application name serves.
    QApplication::setOrganizationName(u"Tessarly"_s);
    QApplication::setOrganizationDomain(u"tessarly.app"_s);
    QApplication::setDesktopFileName(u"app.tessarly.Tessarly"_s);
    // The one supported locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    if (QStyle* fusion = QStyleFactory::create(u"Fusion"_s))
        QApplication::setStyle(fusion);
    const QPalette palette = lightPalette();
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    QApplication::setWindowIcon(QIcon(u":/images/logo.png"_s));
    ButtonKeys::install(); // Enter presses a focused button as Space does
}

QPalette Tessarly::lightPalette()
{
    const QColor primary = QColor::fromRgb(colors::primary);
    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, QColor::fromRgb(colors::palette::window));
        p.setColor(group, QPalette::WindowText, QColor::fromRgb(colors::grey900));
        p.setColor(group, QPalette::Base, Qt::white);
        p.setColor(group, QPalette::AlternateBase, QColor::fromRgb(colors::palette::alternateBase));
        p.setColor(group, QPalette::Text, QColor::fromRgb(colors::grey900));
        p.setColor(group, QPalette::PlaceholderText,
                   QColor::fromRgb(colors::palette::placeholderText));
        p.setColor(group, QPalette::Button, QColor::fromRgb(colors::palette::button));
        p.setColor(group, QPalette::ButtonText, QColor::fromRgb(colors::grey900));
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, QColor::fromRgb(colors::palette::midlight));
        p.setColor(group, QPalette::Mid, QColor::fromRgb(colors::palette::mid));
        p.setColor(group, QPalette::Dark, QColor::fromRgb(colors::palette::dark));
        p.setColor(group, QPalette::Shadow, QColor::fromRgb(colors::palette::shadow));
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, QColor::fromRgb(colors::blue700));
        p.setColor(group, QPalette::LinkVisited, QColor::fromRgb(colors::purple700));
        p.setColor(group, QPalette::ToolTipBase, QColor::fromRgb(colors::grey700));
        p.setColor(group, QPalette::ToolTipText, Qt::white);
    }
    // Unfocused windows keep a slightly softer selection.
    p.setColor(QPalette::Inactive, QPalette::Highlight, primary.lighter(125));

    p.setColor(QPalette::Disabled, QPalette::Window, QColor::fromRgb(colors::palette::window));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor::fromRgb(colors::palette::disabledBase));
    p.setColor(QPalette::Disabled, QPalette::Button,
               QColor::fromRgb(colors::palette::disabledButton));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, QColor::fromRgb(colors::palette::disabledText));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor::fromRgb(colors::grey400));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Light, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Midlight, QColor::fromRgb(colors::palette::midlight));
    p.setColor(QPalette::Disabled, QPalette::Mid, QColor::fromRgb(colors::palette::disabledMid));
    p.setColor(QPalette::Disabled, QPalette::Dark, QColor::fromRgb(colors::palette::disabledDark));
    p.setColor(QPalette::Disabled, QPalette::Shadow,
               QColor::fromRgb(colors::palette::disabledShadow));
    return p;
}

} // namespace tessarly
