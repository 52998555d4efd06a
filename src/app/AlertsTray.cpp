/*
 * Turns the controller's AlertOverview into what the tray and window caption show, and menu
 * choices back into calls on the controller and the preferences. TrayLook::of() computes colour,
 * caption and tooltip from the overview alone; AlertsTray::refresh() runs it on overviewChanged
 * and passes on only what differs from the last look. The menu is built even without a tray icon.
 * The pause and check actions reach nothing until the matching attach() connects them. Controller
 * and preferences are borrowed, and their pointers are cleared on destruction.
 */
#include "app/AlertsTray.h"

#include "app/AlertsController.h"
#include "app/Preferences.h"
#include "views/Theme.h"

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <utility>

namespace tessarly {

using namespace Qt::StringLiterals;

namespace {

constexpr int namesInToolTip = 5;
constexpr int nameLength = 40;

// Collapses line breaks and runs of spaces, so a name cannot start a tooltip line of its own. A
// 41-unit name keeps its first 39 and gains the ellipsis, making 40.
QString shortName(const QString& name)
{
    QString line = name.simplified();
    if (line.size() > nameLength)
        line = line.left(nameLength - 1) + u'…';
    return line;
}

QString plural(int n, const QString& one, const QString& many)
{
    return u"%1 %2"_s.arg(n).arg(n == 1 ? one : many);
}

} // namespace

TrayLook TrayLook::of(const AlertOverview& o)
{
    TrayLook look;
    // Being held outranks a link that is down: with 2 down during a pause the icon is grey, though
    // the caption still says "2 down". When nothing is held, 9 up and 1 down give red, and links
    // that are all still unknown give grey.
    const bool held = o.offline || o.paused || !o.enabled || o.unwatched;
    if (held || o.watched() == 0)
        look.colour = Colour::Grey;
    else if (o.down > 0)
        look.colour = Colour::Red;
    else if (o.up > 0)
        look.colour = Colour::Green;
    else
        look.colour = Colour::Grey;

    // While nothing is probed the counts are not being renewed, so the caption gives that state
    // instead of a number.
    if (o.unwatched)
        look.caption = u"Tessarly — not watching"_s;
    else
        look.caption = o.down > 0 ? u"Tessarly — %1 down"_s.arg(o.down) : u"Tessarly"_s;

    QStringList lines{u"Tessarly"_s};
    if (o.watched() == 0) {
        lines << u"No links watched yet"_s;
    } else {
        // With 3 up, 1 down and 2 unknown this reads "6 links: 3 up, 1 down, 2 not checked yet".
        QString counts = plural(o.watched(), u"link"_s, u"links"_s) +
                         u": %1 up, %2 down"_s.arg(o.up).arg(o.down);
        if (o.unknown > 0)
            counts += u", %1 not checked yet"_s.arg(o.unknown);
        lines << counts;
    }
    if (!o.downNames.isEmpty()) {
        QStringList names;
        for (qsizetype i = 0; i < o.downNames.size() && i < namesInToolTip; ++i)
            names << shortName(o.downNames[i]);
        QString text = u"Down: "_s + names.join(u", "_s);
        // Seven links down list five names, then " and 2 more".
        if (o.downNames.size() > namesInToolTip)
            text += u" and %1 more"_s.arg(o.downNames.size() - namesInToolTip);
        lines << text;
    }
    if (o.offline)
        lines << u"Offline: alerts are paused until the network is back"_s;
    if (o.unwatched)
        lines << u"Not watching: links are not checked while the Data page is shown"_s;
    // At most one of these lines appears: alerts being off hides a pause, and a pause without a
    // valid end time lasts until resumed.
    if (!o.enabled)
        lines << u"Alerts are off"_s;
    else if (o.paused && o.pausedUntilUtc.isValid())
        lines << u"Alerts paused until %1"_s.arg(
            QLocale().toString(o.pausedUntilUtc.toLocalTime(), QLocale::ShortFormat));
    else if (o.paused)
        lines << u"Alerts paused until resumed"_s;
    look.toolTip = lines.join(u'\n');
    return look;
}

QColor TrayLook::colourOf(Colour colour)
{
    switch (colour) {
    case Colour::Green:
        return QColor::fromRgb(colors::green800);
    case Colour::Red:
        return QColor::fromRgb(colors::red800);
    case Colour::Grey:
        break;
    }
    return QColor::fromRgb(colors::grey);
}

QIcon TrayLook::icon(Colour colour)
{
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colourOf(colour).darker(140), std::max(1.0, size / 16.0)));
        painter.setBrush(colourOf(colour));
        // Leaves room for the outline, half of which falls outside the ellipse. At size 64 the
        // margin is 8 and the pen 4 wide, so 2 pixels stick out.
        const qreal margin = size / 8.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

AlertsTray::AlertsTray(bool withIcon, QObject* parent)
    : QObject(parent), m_menu(std::make_unique<QMenu>())
{
    m_show = m_menu->addAction(u"Show Tessarly"_s, this, &AlertsTray::showRequested);
    QMenu* pause = m_menu->addMenu(u"Pause alerts"_s);
    m_pauseHour = pause->addAction(u"For 1 hour"_s);
    m_pauseTomorrow = pause->addAction(u"Until tomorrow"_s);
    m_pauseResumed = pause->addAction(u"Until resumed"_s);
    pause->addSeparator();
    m_resume = pause->addAction(u"Resume"_s);
    m_resume->setEnabled(false);
    m_menu->addSeparator();
    m_keepWatching = m_menu->addAction(u"Keep watching in the background"_s);
    m_keepWatching->setCheckable(true);
    m_startAtLogin = m_menu->addAction(u"Start at login"_s);
    m_startAtLogin->setCheckable(true);
    m_settings = m_menu->addAction(u"Settings…"_s, this, &AlertsTray::settingsRequested);
    m_menu->addSeparator();
    // Queued, so quitting starts from the event loop, after the menu has finished handling the
    // click.
    m_quit = m_menu->addAction(u"Quit"_s, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    if (withIcon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        // The icon does not take ownership of the menu; m_menu keeps it.
        m_icon->setContextMenu(m_menu.get());
        connect(m_icon.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        Q_EMIT showRequested();
                });
    }
    // Comes before show(), so the icon already has its image. The caption signal sent here
    // precedes any outside connection; later listeners hear only changes from this first look.
    refresh();
    if (m_icon)
        m_icon->show();
}

AlertsTray::~AlertsTray() = default;

// A later call only swaps the source of the choices; the submenu is inserted once and asks that
// source whenever it opens.
void AlertsTray::setMuteChoices(std::function<QList<MuteChoice>()> choices)
{
    m_muteChoices = std::move(choices);
    if (m_muteMenu)
        return;
    // Right under "Pause alerts", only for an owner that has links to list.
    m_muteMenu = new QMenu(u"Mute alerts of"_s, m_menu.get());
    m_muteMenu->setObjectName(u"muteMenu"_s);
    const QList<QAction*> actions = m_menu->actions();
    QAction* before = nullptr;
    // Finds the submenu that holds m_resume and takes the action after it, because insertMenu()
    // places the new menu in front of the given action.
    for (qsizetype i = 0; i + 1 < actions.size(); ++i) {
        if (actions.at(i)->menu() && actions.at(i)->menu()->actions().contains(m_resume))
            before = actions.at(i + 1);
    }
    m_menu->insertMenu(before, m_muteMenu);
    connect(m_muteMenu, &QMenu::aboutToShow, this, [this] {
        // Rebuilt at each opening, so names and ticks are current; clear() also deletes the old
        // actions and their connections.
        m_muteMenu->clear();
        const QList<MuteChoice> choices = m_muteChoices ? m_muteChoices() : QList<MuteChoice>{};
        for (const MuteChoice& c : choices) {
            // A name is the user's text: no mnemonic is made of its ampersands.
            QString name = c.name;
            QAction* a = m_muteMenu->addAction(name.replace(u'&', u"&&"_s));
            a->setCheckable(true);
            // Set before toggled is connected, otherwise filling the menu would itself emit
            // muteToggled.
            a->setChecked(c.muted);
            // Copied because the list of choices is gone by the time the user clicks.
            const qint64 id = c.id;
            connect(a, &QAction::toggled, this,
                    [this, id](bool on) { Q_EMIT muteToggled(id, on); });
        }
        if (choices.isEmpty())
            m_muteMenu->addAction(u"No links are watched"_s)->setEnabled(false);
    });
}

void AlertsTray::attach(AlertsController& controller)
{
    m_controller = &controller;
    // The controller is the context object, so the connection ends with it and the captured
    // reference is not used afterwards. Attaching the same controller twice would make each click
    // act twice.
    connect(m_pauseHour, &QAction::triggered, &controller,
            [&controller] { controller.pauseFor(3600); });
    connect(m_pauseTomorrow, &QAction::triggered, &controller,
            &AlertsController::pauseUntilTomorrow);
    connect(m_pauseResumed, &QAction::triggered, &controller, &AlertsController::pauseUntilResumed);
    connect(m_resume, &QAction::triggered, &controller, &AlertsController::resume);
    connect(&controller, &AlertsController::overviewChanged, this, &AlertsTray::refresh);
    connect(&controller, &QObject::destroyed, this, [this] { m_controller = nullptr; });
    refresh();
}

void AlertsTray::attach(Preferences& preferences)
{
    m_preferences = &preferences;
    // Uses triggered, not toggled: setChecked() in refreshChecks() then does not write back to the
    // preferences.
    connect(m_keepWatching, &QAction::triggered, &preferences, &Preferences::setKeepWatching);
    connect(m_startAtLogin, &QAction::triggered, &preferences,
            [&preferences](bool checked) { preferences.setStartAtLogin(checked); });
    connect(&preferences, &Preferences::changed, this, &AlertsTray::refreshChecks);
    connect(&preferences, &QObject::destroyed, this, [this] { m_preferences = nullptr; });
    refreshChecks();
}

void AlertsTray::refreshChecks()
{
    // Read back, not assumed: a failed write of the autostart entry leaves the check as it is.
    m_keepWatching->setChecked(m_preferences && m_preferences->keepWatching());
    m_startAtLogin->setChecked(m_preferences && m_preferences->startAtLogin());
    m_startAtLogin->setEnabled(m_preferences && m_preferences->canStartAtLogin());
}

void AlertsTray::refresh()
{
    const AlertOverview overview = m_controller ? m_controller->overview() : AlertOverview{};
    const TrayLook look = TrayLook::of(overview);
    m_resume->setEnabled(overview.paused);
    // The first call applies everything, even when the computed look equals the default m_look;
    // otherwise the icon could stay without an image.
    const bool first = !std::exchange(m_lookSet, true);
    if (m_icon && (first || look.colour != m_look.colour))
        m_icon->setIcon(TrayLook::icon(look.colour));
    if (m_icon && (first || look.toolTip != m_look.toolTip))
        m_icon->setToolTip(look.toolTip);
    // Compared before m_look is overwritten. The signal goes out after that, so a listener that
    // causes another refresh() is compared with the new look. The local hides the signal of the
    // same name, hence this-> below.
    const bool captionChanged = first || look.caption != m_look.caption;
    m_look = look;
    if (captionChanged)
        Q_EMIT this->captionChanged(look.caption);
}

} // namespace tessarly
