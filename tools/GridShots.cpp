// Draws the Data page and the link form into PNG files, to look at them:
//
//   grid_shots <output folder> [--app]
//
// (offscreen unless QT_QPA_PLATFORM is set; xvfb-run works too). With --app the page is shown
// inside the real main window, with the application's own settings, and only app-data.png and
// app-form.png are written; the sample links then point at 127.0.0.1, since the Home page
// probes every active link as the window opens.
//
// Writes data-aktif.png, data-nonaktif.png, data-loading.png, form-add-error.png and
// form-edit-error.png, data-narrow.png and form-short-window.png, using a throw-away Documents
// folder with a few sample links.

#include "app/RootPage.h"
#include "app/SidebarState.h"
#include "app/Tessarly.h"
#include "LinkFixture.h"
#include "management/BottomSheet.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/InputTextWidget.h"
#include "management/LinkGrid.h"
#include "SheetDriver.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

void add(DbHelper& storage, const QString& nama, const QString& url, const QString& time,
         int status)
{
    test::waitFor(storage.createApi(test::LinkFixture(nama).url(url).time(time).status(status)));
}

bool save(QWidget& window, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

BottomSheet* openSheet(QWidget& window)
{
    return test::SheetDriver::openSheet(window);
}

} // namespace

int main(int argc, char** argv)
{
    // Never the user's own folders: HOME, its configuration and data in a throw-away one.
    test::TempDocuments home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The application's one storage: the page borrows it, or the application takes it over.
    auto storage = std::make_unique<DbHelper>();
    QString out = QDir::currentPath();
    bool inApp = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--app") == 0)
            inApp = true;
        else
            out = QString::fromLocal8Bit(argv[i]);
    }
    QDir().mkpath(out);
    const QString host = inApp ? u"http://127.0.0.1:9/"_s : u"https://api.example.org/v2/"_s;

    const QStringList services = {u"Payments"_s, u"Login Service"_s, u"Inventory"_s,
                                  u"Search"_s,   u"Notifications"_s, u"Billing Export"_s,
                                  u"Shipping"_s, u"Orders"_s,        u"Catalogue"_s};
    for (int i = 0; i < services.size(); ++i) {
        add(*storage, services.at(i),
            host + services.at(i).toLower().replace(u' ', u'-') + u"/health"_s,
            QString::number(10 + 5 * i), 1);
    }
    add(*storage, u"Reporting warehouse nightly export status with a rather long name"_s,
        host + u"reports/api/v1/warehouse/exports/nightly/status?verbose=true"_s, u"300"_s, 1);

    if (inApp) {
        Tessarly tessarly(app, std::move(storage));
        RootPage& root = tessarly.rootPage();
        root.resize(1280, 800);
        tessarly.show();
        test::idle(300);
        root.sidebarState().selectIndex(1);
        test::idle(800);
        bool ok = save(root, out, u"app-data.png"_s);
        auto* page = root.findChild<DataPage*>();
        if (!page)
            return 1;
        page->findChild<QToolButton*>(u"tambahApiButton"_s)->click();
        test::idle(BottomSheet::slideInMs + 200);
        ok &= save(root, out, u"app-form.png"_s);
        return ok ? 0 : 1;
    }
    add(*storage, u"Legacy SOAP bridge"_s, u"http://legacy.example.org:8080/bridge/ping"_s, u"60"_s,
        0);
    add(*storage, u"Staging mirror"_s, u"https://staging.example.org/api/health"_s, u"120"_s, 0);

    // The window as the application has it: a sidebar beside the page area.
    QWidget window;
    window.setWindowTitle(u"Tessarly"_s);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(70);
    sidebar->setStyleSheet(u"background: #F5F5F5; border-right: 1px solid #E0E0E0;"_s);
    layout->addWidget(sidebar);
    auto* page = new DataPage(*storage);
    layout->addWidget(page, 1);
    window.resize(1280, 800);
    window.show();
    test::idle(600);
    bool ok = save(window, out, u"data-aktif.png"_s);

    page->tabBar()->setCurrentIndex(1);
    test::idle(400);
    ok &= save(window, out, u"data-nonaktif.png"_s);

    // The loading view, caught between the loading event and the answer.
    page->tabBar()->setCurrentIndex(0);
    QElapsedTimer clock;
    clock.start();
    while (!page->currentTab()->findChild<QWidget*>(u"loadingView"_s)->isVisible() &&
           clock.elapsed() < 2000)
        QCoreApplication::processEvents();
    ok &= save(window, out, u"data-loading.png"_s);
    test::idle(400);

    // The add form with two fields left empty.
    page->findChild<QToolButton*>(u"tambahApiButton"_s)->click();
    BottomSheet* sheet = openSheet(window);
    sheet->findChild<InputTextWidget*>(u"linkField"_s)
        ->controller()
        ->setText(u"https://api.example.org/v2/weather/health"_s);
    sheet->findChild<InputTextWidget*>(u"labelField"_s)->controller()->setText(u"Weather"_s);
    sheet->findChild<InputTextWidget*>(u"timeField"_s)->controller()->setText(u"30"_s);
    test::idle(BottomSheet::slideInMs + 100);
    sheet->findChild<QPushButton*>(u"simpanButton"_s)->click();
    test::idle(100);
    ok &= save(window, out, u"form-add-error.png"_s);
    sheet->dismiss(std::nullopt);
    test::idle(400);

    // The edit form of the first tile, its label emptied.
    LinkGrid* grid = page->currentTab()->grid();
    grid->setFocus();
    grid->setCurrentIndex(0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(grid, &enter);
    sheet = openSheet(window);
    sheet->findChild<InputTextWidget*>(u"labelField"_s)->controller()->clear();
    test::idle(BottomSheet::slideInMs + 100);
    sheet->findChild<QPushButton*>(u"updateButton"_s)->click();
    test::idle(100);
    ok &= save(window, out, u"form-edit-error.png"_s);

    // A narrow window: one column.
    sheet->dismiss(std::nullopt);
    test::idle(400);
    window.resize(560, 700);
    test::idle(300);
    ok &= save(window, out, u"data-narrow.png"_s);

    // A short window: the sheet keeps its buttons on screen and the fields scroll.
    window.resize(900, 420);
    test::idle(300);
    page->findChild<QToolButton*>(u"tambahApiButton"_s)->click();
    test::idle(BottomSheet::slideInMs + 200);
    ok &= save(window, out, u"form-short-window.png"_s);
    return ok ? 0 : 1;
}
