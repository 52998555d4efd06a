#include "app/BackgroundWatch.h"

#include "app/PageArea.h"
#include "app/Preferences.h"
#include "app/RootPage.h"
#include "app/SidebarState.h"
#include "management/BottomSheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

namespace tessarly {

namespace {
constexpr int homeIndex = 0;
constexpr int dataIndex = 1;
} // namespace

BackgroundWatch::BackgroundWatch(RootPage& window, Preferences& preferences, bool trayAvailable,
                                 QObject* parent)
    : QObject(parent), m_window(window), m_preferences(preferences), m_trayAvailable(trayAvailable)
{
    m_window.installEventFilter(this);
    // Ending the program (a termination signal, the tray's "Quit", the session's end) asks
    // every window to close first and gives up if one refuses; seen here, that request lets
    // the window close instead of hiding it.
    qApp->installEventFilter(this);
}

BackgroundWatch::~BackgroundWatch()
{
    m_window.removeEventFilter(this);
    qApp->removeEventFilter(this);
    if (m_inBackground)
        QApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
}

void BackgroundWatch::setTrayAvailable(bool available)
{
    m_trayAvailable = available;
}

bool BackgroundWatch::keepsWatching() const
{
    return m_trayAvailable && m_preferences.keepWatching();
}

bool BackgroundWatch::dataPageBusy() const
{
    if (m_window.sidebarState().selectedIndex() != dataIndex)
        return false;
    // A link form sits in a sheet over the window; a dialog of the page (a confirmation) is a
    // window of its own whose parent chain leads to the page area.
    const auto sheets = m_window.findChildren<BottomSheet*>();
    for (const BottomSheet* sheet : sheets) {
        if (sheet->isOpen())
            return true;
    }
    const auto widgets = m_window.pageArea()->findChildren<QWidget*>();
    for (const QWidget* widget : widgets) {
        if (widget->isWindow() && widget->isVisible())
            return true;
    }
    return false;
}

bool BackgroundWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp) {
        if (event->type() == QEvent::Quit && !m_ending) {
            m_ending = true;
            // Should something else refuse to close, the program goes on as before.
            QTimer::singleShot(0, this, [this] { m_ending = false; });
        }
        return false;
    }
    if (watched != &m_window)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        // Ending the program or the session closes the window for good, whatever the choice.
        if (keepsWatching() && !m_ending && !qApp->isSavingSession()) {
            event->ignore();
            goToBackground();
            return true;
        }
        break;
    case QEvent::Show:
        comeBack();
        break;
    default:
        break;
    }
    return false;
}

void BackgroundWatch::goToBackground()
{
    if (!m_inBackground) {
        // Hiding the last window must not end the program; the tray's Quit does.
        m_quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
        QApplication::setQuitOnLastWindowClosed(false);
        m_inBackground = true;
    }
    // Before hiding, so the Home page and its cards are made while the window is still up.
    const bool onData = m_window.sidebarState().selectedIndex() == dataIndex;
    if (onData && !dataPageBusy())
        m_window.sidebarState().selectIndex(homeIndex);
    m_window.hide();
    emit backgroundChanged(true);
    const bool unwatched = m_window.sidebarState().selectedIndex() != homeIndex;
    if (unwatched != m_unwatched) {
        m_unwatched = unwatched;
        emit unwatchedChanged(unwatched);
    }
}

void BackgroundWatch::comeBack()
{
    if (!m_inBackground)
        return;
    m_inBackground = false;
    QApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    emit backgroundChanged(false);
    if (m_unwatched) {
        m_unwatched = false;
        emit unwatchedChanged(false);
    }
}

} // namespace tessarly
