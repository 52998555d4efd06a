#pragma once

#include <QPalette>
#include <QString>

#include <memory>

class QApplication;

namespace tessarly {

class RootPage;

/// The application view: fixes the application-wide settings (title, colours, style, locale)
/// and holds the one main window, RootPage.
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

    /// What identifies one running Tessarly: the database file it works on (the Documents
    /// folder's path when that file cannot be located).
    static QString instanceKey();

    /// Title, names, locale, style and palette of the running application.
    static void applySettings();
    /// A light palette whose primary (highlight) colour is the Material blue.
    static QPalette lightPalette();

private:
    std::unique_ptr<RootPage> m_rootPage;
};

} // namespace tessarly
