// Pictures of the settings for review: the sidebar with its settings button, collapsed and
// extended, and the settings window over the main window. Offscreen grabs; under xvfb-run it
// also takes a whole-screen picture with ImageMagick's import, when that is installed.
// Usage: settings_screenshots <output folder>

#include "app/RootPage.h"
#include "app/SettingsDialog.h"
#include "app/Sidebar.h"
#include "app/SidebarState.h"
#include "app/Tessarly.h"
#include "TempDocuments.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(QWidget* widget, const QString& path)
{
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
}

void screen(const QString& path)
{
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" ||
        QStandardPaths::findExecutable(u"import"_s).isEmpty())
        return;
    const int rc = QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, path});
    std::printf("%s %s\n", rc == 0 ? "wrote" : "could not write", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication qapp(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    Tessarly app(qapp);
    app.rootPage().resize(900, 600);
    app.show();
    settle(800);
    save(&app.rootPage(), out + u"/sidebar_collapsed.png"_s);
    app.rootPage().sidebarState().setExtended(true);
    settle(800);
    save(&app.rootPage(), out + u"/sidebar_extended.png"_s);
    screen(out + u"/screen_sidebar.png"_s);

    app.openSettings();
    settle(600);
    save(app.settingsDialog(), out + u"/settings_dialog.png"_s);
    screen(out + u"/screen_settings.png"_s);
    return 0;
}
