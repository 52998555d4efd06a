// Pictures of the Data page for review: the tab bar with the keyboard on it, the add form
// (empty, then after an empty "SIMPAN"), the edit form, and a long URL's tile tool tip.
// Usage: form_screenshots <output folder>. Run it under xvfb-run: the tool tip is a window of
// its own, so that picture is taken of the whole screen.

#include "app/Tessarly.h"
#include "LinkFixture.h"
#include "management/BottomSheet.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "Wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

void save(const QPixmap& picture, const QString& path)
{
    picture.save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    test::TempDocuments documents;
    QApplication app(argc, argv);
    DbHelper storage; // the application's one storage, which the page borrows
    Tessarly::applySettings();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);

    const QString longUrl = u"https://reports.example.com/v2/export?format=json&fields="_s +
                            QString(u"created_at,updated_at,owner,status,"_s).repeated(12) +
                            u"&token=0123456789abcdef"_s.repeated(6);
    const QList<std::pair<QString, QString>> links = {
        {u"Payment gateway"_s, u"https://pay.example.com/health"_s},
        {u"Reports export"_s, longUrl},
        {u"Inventory sync"_s, u"https://inventory.example.com/status"_s},
    };
    for (const auto& [name, url] : links) {
        test::waitFor(storage.createApi(
            test::LinkFixture(name).url(url).time(u"30"_s).errorDuration(u"20"_s)));
    }

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(70);
    sidebar->setStyleSheet(u"background: #2E2E48;"_s);
    layout->addWidget(sidebar);
    auto* page = new DataPage(storage);
    layout->addWidget(page, 1);
    window.resize(1280, 800);
    window.move(0, 0);
    window.show();
    window.activateWindow();
    test::idle(800);

    page->tabBar()->setFocus(Qt::TabFocusReason);
    test::idle(200);
    save(window.grab(), out + u"/tabbar-focus.png"_s);
    save(page->grab(QRect(0, 0, 420, 140)), out + u"/tabbar-focus-crop.png"_s);

    // The long URL's tile tool tip (the middle tile).
    LinkGrid* grid = page->currentTab()->findChild<LinkGrid*>();
    const int index = 1;
    QRectF tile = grid->tileRect(index);
    const QPoint subtitle = (tile.topLeft() + QPointF(40, 16 + 22 + 12)).toPoint();
    QHelpEvent help(QEvent::ToolTip, subtitle, grid->viewport()->mapToGlobal(subtitle));
    QApplication::sendEvent(grid->viewport(), &help);
    test::idle(600);
    save(QGuiApplication::primaryScreen()->grabWindow(0), out + u"/tooltip-long-url.png"_s);

    // The add form, empty and after an empty "SIMPAN".
    page->findChild<QToolButton*>(u"tambahApiButton"_s)->click();
    test::idle(700);
    save(window.grab(), out + u"/add-form.png"_s);
    BottomSheet* sheet = window.findChild<BottomSheet*>();
    sheet->findChild<QPushButton*>(u"simpanButton"_s)->click();
    test::idle(200);
    save(sheet->panel()->grab(), out + u"/add-form-errors.png"_s);
    sheet->dismiss();
    test::idle(500);

    // The edit form of the long URL's link.
    Q_EMIT grid->editRequested(grid->links().at(index));
    test::idle(700);
    save(window.grab(), out + u"/edit-form.png"_s);
    for (BottomSheet* s : window.findChildren<BottomSheet*>()) {
        if (s->isOpen())
            save(s->panel()->grab(), out + u"/edit-form-panel.png"_s);
    }
    return 0;
}
