// Pictures of the link form with the links' extra checks offered: the add form collapsed (as
// it opens), with "More checks" open and filled, and the edit form of a link that has checks.
// Usage: checks_screenshots <output folder> [width height]. The window is drawn offscreen;
// QT_SCALE_FACTOR=2 gives the pictures at twice the scale.

#include "app/Tessarly.h"
#include "checks/ChecksAccess.h"
#include "checks/ChecksStore.h"
#include "LinkFixture.h"
#include "management/BottomSheet.h"
#include "management/DataPage.h"
#include "management/DataWidget.h"
#include "management/LinkGrid.h"
#include "management/ModalTambahApi.h"
#include "management/MoreChecksSection.h"
#include "MemorySecretStore.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

// QPixmap::save takes the image format from the path's suffix, so callers pass names ending in
// .png.
void save(const QPixmap& picture, const QString& path)
{
    picture.save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first, so it is destroyed last: the storage and the checks file below live in its
    // folder until everything using them is gone.
    test::TempDocuments documents;
    QApplication app(argc, argv);
    DbHelper storage;
    Tessarly::applySettings();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    // Width and height count only as a pair. With just a width given, argc is 3 and both fall
    // back, to 1280 and 800.
    const int width = argc > 3 ? QString::fromLocal8Bit(argv[2]).toInt() : 1280;
    const int height = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 800;
    // Part of each file name, for example "1280x800", so runs at different sizes can share one
    // output folder.
    const QString size = u"%1x%2"_s.arg(width).arg(height);
    QDir().mkpath(out);

    checks::ChecksStore store(documents.homePath() + u"/checks.json"_s);
    test::MemorySecretStore secrets;
    // Holds plain pointers to the two locals above. They are declared before the window, so they
    // outlive the page that gets this access.
    const checks::ChecksAccess access{&store, &secrets, {}};
    auto created = storage.createApi(
        test::LinkFixture(u"Orders API"_s).url(u"https://api.example.com/v1/health"_s));
    // The link has to be stored before its result is read: the checks are filed under its id, and
    // the edit form at the end opens on it.
    test::waitFor(created);
    const ApiData stored = created.result();
    checks::LinkChecks c;
    checks::HeaderSetting token;
    token.name = u"Authorization"_s;
    token.secret = true;
    // Only a reference is set for the secret header; no value is put into the secret store for it.
    token.secretRef = u"header-shot"_s;
    c.headers = {token};
    c.expectStatus = u"200-299, 401"_s;
    c.jsonPointer = u"/status"_s;
    c.jsonEquals = u"ok"_s;
    c.slowAboveMs = 1500;
    store.set(stored.id.value_or(0), c);

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(70);
    sidebar->setStyleSheet(u"background: #2E2E48;"_s);
    layout->addWidget(sidebar);
    auto* page = new DataPage(storage);
    page->setChecks(access);
    layout->addWidget(page, 1);
    window.resize(width, height);
    window.move(0, 0);
    window.show();
    test::idle(800);

    page->findChild<QToolButton*>(u"tambahApiButton"_s)->click();
    test::idle(700);
    save(window.grab(), out + u"/add-form-collapsed-"_s + size + u".png"_s);
    BottomSheet* sheet = window.findChild<BottomSheet*>();
    auto* form = sheet->findChild<ModalTambahApi*>();
    form->showChecks(true);
    MoreChecksSection* section = form->checksSection();
    // The row comes first: the header fields looked up next belong to it.
    section->addHeaderRow();
    section->findChild<QLineEdit*>(u"headerName"_s)->setText(u"Authorization"_s);
    section->findChild<QLineEdit*>(u"headerValue"_s)->setText(u"Bearer abc.def"_s);
    section->findChild<QCheckBox*>(u"headerSecret"_s)->setChecked(true);
    section->findChild<QLineEdit*>(u"expectStatusField"_s)->setText(u"200-299, 401"_s);
    // Deliberately not a number, so the picture shows the form with a bad entry as well as the
    // empty link fields.
    section->findChild<QLineEdit*>(u"slowAboveField"_s)->setText(u"abc"_s);
    test::idle(300);
    sheet->findChild<QPushButton*>(u"simpanButton"_s)->click(); // empty fields: refused
    test::idle(300);
    save(window.grab(), out + u"/add-form-checks-"_s + size + u".png"_s);
    if (auto* scroll = sheet->findChild<QScrollArea*>(u"formScroll"_s)) {
        // The maximum is read only now, after the section has opened and the refused save has been
        // laid out, so the scroll reaches the real end.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        test::idle(200);
        save(window.grab(), out + u"/add-form-checks-scrolled-"_s + size + u".png"_s);
    }
    sheet->dismiss();
    test::idle(500);

    LinkGrid* grid = page->currentTab()->findChild<LinkGrid*>();
    // Emits the grid's own signal in place of a user's action on the tile. Index 0 is the one link
    // created above.
    Q_EMIT grid->editRequested(grid->links().at(0));
    test::idle(700);
    save(window.grab(), out + u"/edit-form-collapsed-"_s + size + u".png"_s);
    // The dismissed add sheet may still be a child of the window, so the edit sheet is picked by
    // being open, not by being found first.
    for (BottomSheet* s : window.findChildren<BottomSheet*>()) {
        if (s->isOpen()) {
            s->findChild<ModalTambahApi*>()->showChecks(true);
            test::idle(300);
            save(window.grab(), out + u"/edit-form-checks-"_s + size + u".png"_s);
        }
    }
    return 0;
}
