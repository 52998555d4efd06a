#pragma once

#include <QPalette>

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
    RootPage& rootPage() const { return *m_rootPage; }

    /// Title, names, locale, style and palette of the running application.
    static void applySettings();
    /// A light palette whose primary (highlight) colour is the Material blue.
    static QPalette lightPalette();

private:
    std::unique_ptr<RootPage> m_rootPage;
};

} // namespace tessarly
