#pragma once

#include <QPalette>
#include <QString>

#include <memory>

class QApplication;

namespace tessarly {

class AlertsController;
class AlertsTray;
class HistoryWindows;
class ProbeOutcomes;
class RootPage;

/// The application view: fixes the application-wide settings (title, colours, style, locale)
/// and holds the one main window, RootPage, and the feed of the outcomes its cards show.
class Tessarly final
{
    Q_DISABLE_COPY_MOVE(Tessarly)

public:
    /// Applies the settings to `app` and creates the main window.
    explicit Tessarly(QApplication& app);
    ~Tessarly();

    void show();
    /// Shows the window un-minimised, raised and active (a second launch asks for this).
    void bringToFront();
    RootPage& rootPage() const { return *m_rootPage; }
    /// Every outcome a card of the Home page shows, whichever card and however often the page
    /// makes its cards anew.
    ProbeOutcomes& probeOutcomes() const { return *m_probeOutcomes; }
    /// The alerts that follow those outcomes, and the tray icon (with its menu) showing them.
    AlertsController& alerts() const { return *m_alerts; }
    AlertsTray& tray() const { return *m_tray; }
    /// The history windows the pages open, one per link.
    HistoryWindows& historyWindows() const { return *m_historyWindows; }

    /// What identifies one running Tessarly: the database file it works on (the Documents
    /// folder's path when that file cannot be located).
    static QString instanceKey();

    /// Title, names, locale, style and palette of the running application.
    static void applySettings();
    /// A light palette whose primary (highlight) colour is the Material blue.
    static QPalette lightPalette();

private:
    // Made before the window and destroyed after it: the cards borrow it.
    std::unique_ptr<ProbeOutcomes> m_probeOutcomes;
    // Follow the feed, so they go before it.
    std::unique_ptr<AlertsController> m_alerts;
    std::unique_ptr<AlertsTray> m_tray;
    std::unique_ptr<RootPage> m_rootPage;
    // The windows themselves are the main window's children; this only finds them again.
    std::unique_ptr<HistoryWindows> m_historyWindows;
};

} // namespace tessarly
