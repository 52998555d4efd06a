#include "app/Tessarly.h"

#include "alerts/AlertSettings.h"
#include "alerts/Notifier.h"
#include "app/AlertsController.h"
#include "app/AlertsTray.h"
#include "app/HistoryWindows.h"
#include "app/RootPage.h"
#include "base/Clock.h"
#include "bloc/DataBloc.h"
#include "probe/ProbeOutcomes.h"
#include "storage/DbHelper.h"
#include "views/ButtonKeys.h"
#include "views/Theme.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>

namespace tessarly {

namespace {
// Roles that the palette shares between its active and inactive groups.
constexpr QRgb kWindow = 0xFFF6F8FB;
constexpr QRgb kText = 0xFF212121;
constexpr QRgb kDisabledText = 0xFFA0A4AA;
} // namespace

Tessarly::Tessarly(QApplication& app)
{
    Q_UNUSED(app) // the settings are the running application's; it must exist first
    applySettings();
    m_probeOutcomes = std::make_unique<ProbeOutcomes>();
    m_tray = std::make_unique<AlertsTray>(QSystemTrayIcon::isSystemTrayAvailable());
    m_alerts = std::make_unique<AlertsController>(*m_probeOutcomes, Clock::system(),
                                                  AlertsController::desktopNotifier(m_tray->icon()),
                                                  AlertSettings::load(QSettings()));
    m_alerts->followNetworkInformation();
    // No history is kept yet: the pages' history windows say so (nullptr source).
    const HistorySource* history = nullptr;
    m_rootPage = std::make_unique<RootPage>(*m_probeOutcomes, history);
    m_rootPage->setWindowTitle(QStringLiteral("Tessarly"));
    m_historyWindows = std::make_unique<HistoryWindows>(history, m_rootPage.get());
    QObject::connect(m_rootPage.get(), &RootPage::historyRequested, m_historyWindows.get(),
                     [this](const ApiData& link) { m_historyWindows->open(link); });

    // The caption carries the tray's summary ("Tessarly — 1 down").
    m_tray->attach(*m_alerts);
    QObject::connect(m_tray.get(), &AlertsTray::captionChanged, m_rootPage.get(),
                     &QWidget::setWindowTitle);
    QObject::connect(m_tray.get(), &AlertsTray::showRequested, m_rootPage.get(),
                     [this] { bringToFront(); });
    QObject::connect(m_alerts.get(), &AlertsController::activated, m_rootPage.get(),
                     [this] { bringToFront(); });

    // The Home page's loader holds the active links of its latest load: a link deleted or
    // switched off leaves the alerts with it. Its cards are made from that list, so every
    // link that has an outcome is in it; before the first load the engine knows no link.
    auto* retain = new QTimer(m_rootPage.get());
    QObject::connect(retain, &QTimer::timeout, m_alerts.get(), [this] {
        QSet<qint64> ids;
        for (const ApiData& link : m_rootPage->homeBloc().listData()) {
            if (link.id)
                ids.insert(*link.id);
        }
        m_alerts->retainOnly(ids);
    });
    retain->start(std::chrono::seconds(5));
}

Tessarly::~Tessarly() = default;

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

QString Tessarly::instanceKey()
{
    try {
        return DbHelper::databasePath();
    } catch (const std::exception&) {
        // The storage reports this failure itself on its first operation; two launches that
        // cannot find the file still share one key, so they still meet.
        return QDir::homePath();
    }
}

void Tessarly::applySettings()
{
    QApplication::setApplicationName(QStringLiteral("Tessarly"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessarly"));
    QApplication::setOrganizationName(QStringLiteral("Tessarly"));
    QApplication::setOrganizationDomain(QStringLiteral("tessarly.app"));
    QApplication::setDesktopFileName(QStringLiteral("app.tessarly.Tessarly"));
    // The one supported locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    const QPalette palette = lightPalette();
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    ButtonKeys::install(); // Enter presses a focused button as Space does
}

QPalette Tessarly::lightPalette()
{
    const QColor primary = QColor::fromRgb(colors::primary);
    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, QColor::fromRgb(kWindow));
        p.setColor(group, QPalette::WindowText, QColor::fromRgb(kText));
        p.setColor(group, QPalette::Base, Qt::white);
        p.setColor(group, QPalette::AlternateBase, QColor::fromRgb(0xFFF1F5FB));
        p.setColor(group, QPalette::Text, QColor::fromRgb(kText));
        p.setColor(group, QPalette::PlaceholderText, QColor::fromRgb(0xFF8A8D91));
        p.setColor(group, QPalette::Button, QColor::fromRgb(0xFFFAFBFD));
        p.setColor(group, QPalette::ButtonText, QColor::fromRgb(kText));
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, QColor::fromRgb(0xFFEDF0F5));
        p.setColor(group, QPalette::Mid, QColor::fromRgb(0xFFC9CED6));
        p.setColor(group, QPalette::Dark, QColor::fromRgb(0xFF9AA1AC));
        p.setColor(group, QPalette::Shadow, QColor::fromRgb(0xFF5F6670));
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, QColor::fromRgb(0xFF1976D2));
        p.setColor(group, QPalette::LinkVisited, QColor::fromRgb(0xFF7B1FA2));
        p.setColor(group, QPalette::ToolTipBase, QColor::fromRgb(0xFF616161));
        p.setColor(group, QPalette::ToolTipText, Qt::white);
    }
    // Unfocused windows keep a slightly softer selection.
    p.setColor(QPalette::Inactive, QPalette::Highlight, primary.lighter(125));

    p.setColor(QPalette::Disabled, QPalette::Window, QColor::fromRgb(kWindow));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor::fromRgb(0xFFF3F4F6));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor::fromRgb(0xFFF0F1F3));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, QColor::fromRgb(kDisabledText));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor::fromRgb(0xFFBDBDBD));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Light, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Midlight, QColor::fromRgb(0xFFEDF0F5));
    p.setColor(QPalette::Disabled, QPalette::Mid, QColor::fromRgb(0xFFD5D9DF));
    p.setColor(QPalette::Disabled, QPalette::Dark, QColor::fromRgb(0xFFB5BAC2));
    p.setColor(QPalette::Disabled, QPalette::Shadow, QColor::fromRgb(0xFF8A9099));
    return p;
}

} // namespace tessarly
