#include "app/BackgroundWatch.h"

#include "app/Preferences.h"
#include "app/RootPage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

namespace tessarly {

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
    // The page stays as it is (a half-typed form included): the links are watched whatever
    // page is shown.
    m_window.hide();
    Q_EMIT backgroundChanged(true);
}

void BackgroundWatch::comeBack()
{
    if (!m_inBackground)
        return;
    m_inBackground = false;
    QApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    Q_EMIT backgroundChanged(false);
}

} // namespace tessarly
