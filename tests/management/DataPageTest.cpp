// The Data page driven as a user drives it: tabs, tiles, the bottom sheet with the link form,
// saving, editing, deleting, the keyboard and the window's width. One file (about 900 lines) because every case
// shares the one fixture of a real storage, page and sheet on a temporary Documents folder;
// the find bar and selection have their own file (DataFindTest.cpp).
#include "management/DataPage.h"
#include "bloc/DataBloc.h"
#include "FakeClock.h"
#include "LinkFixture.h"
#include "management/BottomSheet.h"
#include "management/DataWidget.h"
#include "management/InputTextWidget.h"
#include "management/LinkGrid.h"
#include "management/ModalTambahApi.h"
#include "management/SpinnerButton.h"
#include "SheetDriver.h"
#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "TempDocuments.h"
#include "views/ButtonKeys.h"
#include "Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tessarly;

namespace {

/// The storage the pages under test and the helpers below share, as the application hands its
/// one storage down. The test object owns it (made after the application object, gone before).
DbHelper* s_storage = nullptr;

DbHelper& storage()
{
    return *s_storage;
}

/// Waits on the event loop (storage answers arrive there) for a storage future.
template <typename T> T await(QFuture<T> future)
{
    if (!test::waitFor(future, 10000))
        throw std::runtime_error("storage did not answer within 10 s");
    return future.result();
}

QList<ApiData> stored(int status)
{
    try {
        return await(storage().getApi(u"id DESC"_s, status));
    } catch (const FetchDataException&) {
        return {}; // "Data tidak ditemukan"
    }
}

ApiData link(const QString& nama, int status)
{
    return test::LinkFixture(nama)
        .url(u"http://127.0.0.1:9/"_s + nama)
        .time(u"15"_s)
        .status(status);
}

ApiData seed(const ApiData& record)
{
    return await(storage().createApi(record));
}

/// The window around the page: a sidebar beside it, as in the application.
struct Harness
{
    test::FakeClock clock; // the forms' close delay runs on it; it outlives the window
    QWidget window;
    DataPage* page = nullptr;

    explicit Harness(int width = 1280)
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* sidebar = new QWidget;
        sidebar->setFixedWidth(70);
        layout->addWidget(sidebar);
        page = new DataPage(storage(), clock);
        layout->addWidget(page, 1);
        window.resize(width, 800);
        window.show();
        window.activateWindow();
    }

    DataWidget* tab() const { return page->currentTab(); }
    LinkGrid* grid() const { return tab()->grid(); }
    ApiDataStream stream() const { return tab()->dataBloc()->apiDataStream(); }
    QString errorText() const { return tab()->findChild<QLabel*>(u"errorMessage"_s)->text(); }
    bool showsError() const { return tab()->findChild<QWidget*>(u"errorView"_s)->isVisible(); }
    bool showsGrid() const { return grid()->isVisible(); }

    void showTab(int index) { page->tabBar()->setCurrentIndex(index); }

    BottomSheet* openSheet() const { return test::SheetDriver::openSheet(window); }
};

/// Records what a sheet hands back.
struct Outcome
{
    int count = 0;
    std::optional<QString> result;
};

std::shared_ptr<Outcome> track(BottomSheet* sheet)
{
    auto outcome = std::make_shared<Outcome>();
    QObject::connect(sheet, &BottomSheet::closed, sheet,
                     [outcome](const std::optional<QString>& result) {
                         ++outcome->count;
                         outcome->result = result;
                     });
    return outcome;
}

/// A form closes 500 ms after its write has come back, on the page's clock: waits until the
/// write's answer has scheduled the close, then moves the clock up to just before it (the
/// sheet must still be open) and on to it. The close itself is the caller's to check.
bool passCloseDelay(test::FakeClock& clock, const Outcome& outcome)
{
    if (!QTest::qWaitFor([&clock] { return clock.pendingCount() == 1; }))
        return false;
    constexpr qint64 delayNs = qint64(ModalTambahApi::closeDelayMs) * 1'000'000;
    clock.advance(delayNs - 1);
    if (outcome.count != 0)
        return false;
    clock.advance(1);
    return true;
}

QLineEdit* field(BottomSheet* sheet, const char16_t* name)
{
    return test::SheetDriver(sheet).field(QString::fromUtf16(name));
}

void clickTileBox(LinkGrid* grid, int index)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->checkBoxRect(index).center().toPoint());
}

/// The stored row as SQLite holds it, column by column (type and bytes), read beside the
/// application's own connection.
QByteArrayList rawRow(qint64 id)
{
    QByteArrayList row;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(test::TempDocuments::current()->databasePath().toUtf8().constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return row;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM api_link WHERE id = ?", -1, &statement, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, id);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const int type = sqlite3_column_type(statement, c);
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
                row << QByteArray::number(type) + ':' +
                           QByteArray(bytes, sqlite3_column_bytes(statement, c));
            }
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return row;
}

void sendKey(QWidget* target, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent event(type, key, Qt::NoModifier, u"\r"_s, autoRepeat);
    QApplication::sendEvent(target, &event);
}

void clickTileEdit(LinkGrid* grid, int index)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->editButtonRect(index).center().toPoint());
}

} // namespace

class DataPageTest final : public QObject
{
    Q_OBJECT

public:
    DataPageTest() { s_storage = &m_storage; }
    ~DataPageTest() override { s_storage = nullptr; }

private:
    DbHelper m_storage;

private Q_SLOTS:
    void initTestCase();
    void init();
    void inputRule_data();
    void inputRule();
    void emptySimpanStoresNothing();
    void addStoresActiveAndReloadsAktif();
    void addWhileNonAktifShownLeavesItAlone();
    void untickingTheOnlyActiveLinkMovesIt();
    void tilesWorkFromTheKeyboard();
    void editFromNonAktifMakesItActive();
    void editShowsAbsentValuesAsEmptyFields();
    void hapusDeletesAndReloads();
    void enterRightAfterOpeningAnEditWritesNothing();
    void longTextsSurviveEditUpdate_data();
    void longTextsSurviveEditUpdate();
    void buttonsTakeEnter();
    void labelsReadWhole();
    void closingWithoutResult_data();
    void closingWithoutResult();
    void closingDuringSaveStoresWithoutReload();
    void columnsFollowTheWindow_data();
    void columnsFollowTheWindow();
    void failedStatusChangeLeavesTileAsStored();
    void leavingMidWaitDropsTheAnswers();
};

void DataPageTest::initTestCase()
{
    ButtonKeys::install(); // as the application does
}

void DataPageTest::init()
{
    // One storage and database per test executable: start every case from an empty table.
    for (const ApiData& record : stored(99))
        await(storage().removeApi(*record.id));
}

void DataPageTest::inputRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("only spaces") << u"   "_s << true;
    QTest::newRow("letters in a number field") << u"abc"_s << true;
}

void DataPageTest::inputRule()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    InputTextWidget input(u"Durasi(detik)"_s, u"Durasi eksekusi link api"_s,
                          InputTextWidget::Capitalization::none, InputTextWidget::Keyboard::number);
    input.controller()->setText(text);
    QCOMPARE(input.validate(), passes);
    QCOMPARE(input.errorText(), passes ? QString() : u"Input required"_s);
    // The keyboard kind is a hint only; nothing typed is refused.
    QVERIFY(input.controller()->inputMethodHints() & Qt::ImhPreferNumbers);
    QVERIFY(!input.controller()->validator());
}

void DataPageTest::emptySimpanStoresNothing()
{
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTest::mouseClick(h.page->findChild<QToolButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->findChild<QLabel*>(u"formTitle"_s)->text(), u"Add Api Consume"_s);
    // In add mode every field starts empty, the error wait included.
    QVERIFY(field(sheet, u"errorDurationField")->text().isEmpty());

    QTest::mouseClick(sheet->findChild<QPushButton*>(u"simpanButton"_s), Qt::LeftButton);
    const auto fields = sheet->findChildren<InputTextWidget*>();
    QCOMPARE(fields.size(), 5);
    for (InputTextWidget* f : fields)
        QCOMPARE(f->errorText(), u"Input required"_s);
    QCOMPARE(h.clock.pendingCount(), 0); // no close on its way
    h.clock.advance(700'000'000);
    QVERIFY(sheet->isOpen());
    QVERIFY(sheet->findChild<QPushButton*>(u"simpanButton"_s)->isEnabled());
    QVERIFY(stored(99).isEmpty());
}

void DataPageTest::addStoresActiveAndReloadsAktif()
{
    seed(link(u"older"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    DataWidget* aktif = h.tab();

    // A page rendering with an unchanged flag keeps the tab and does not reload it.
    const ApiDataStream before = h.stream();
    h.page->render();
    QCOMPARE(h.tab(), aktif);
    QVERIFY(h.stream() == before);

    QTest::mouseClick(h.page->findChild<QToolButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = h.openSheet();
    auto outcome = track(sheet);
    // Typed by keyboard, walking the fields with Tab in their order; texts are kept as typed.
    QCOMPARE(QApplication::focusWidget(), field(sheet, u"linkField"));
    const QStringList typed = {u"http://127.0.0.1:9/new"_s, u" my  api "_s, u"abc"_s, u"45"_s,
                               u"7000"_s};
    for (const QString& text : typed) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        if (&text != &typed.last())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget(), field(sheet, u"executionTimeField"));
    // What the form holds as it closes: the fields reset, the error wait back at "30".
    QStringList atClose;
    QObject::connect(sheet, &BottomSheet::closed, sheet, [&atClose, sheet] {
        for (const char16_t* name : {u"linkField", u"labelField", u"timeField",
                                     u"errorDurationField", u"executionTimeField"})
            atClose << field(sheet, name)->text();
    });
    QTest::keyClick(QApplication::focusWidget(),
                    Qt::Key_Return); // Enter in the last, changed field submits

    // Busy: the button is disabled and, in add mode, keeps its label.
    auto* simpan = sheet->findChild<SpinnerButton*>(u"simpanButton"_s);
    QVERIFY(!simpan->isEnabled());
    QVERIFY(!simpan->isSpinning());

    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));
    QCOMPARE(atClose, QStringList({QString(), QString(), QString(), u"30"_s, QString()}));
    QVERIFY(h.page->refresh());
    // The "Aktif" tab reloads and lists the new link first.
    QCOMPARE(h.tab(), aktif);
    QVERIFY(!(h.stream() == before));
    QTRY_COMPARE(h.grid()->links().size(), 2);
    const ApiData shown = h.grid()->links().first();
    QCOMPARE(shown.nama, std::optional<QString>(u" my  api "_s));
    QCOMPARE(shown.url, std::optional<QString>(u"http://127.0.0.1:9/new"_s));
    QCOMPARE(shown.time, u"abc"_s);
    QCOMPARE(shown.errorDuration, std::optional<QString>(u"45"_s));
    QCOMPARE(shown.executionTime, std::optional<QString>(u"7000"_s));
    QCOMPARE(shown.status, std::optional<qint64>(1));
}

void DataPageTest::addWhileNonAktifShownLeavesItAlone()
{
    seed(link(u"sleeping"_s, 0));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QPointer<DataWidget> aktif = h.tab();
    h.showTab(1);
    QVERIFY(aktif.isNull()); // the hidden tab goes with its loader
    QCOMPARE(h.tab()->status(), 0);
    QTRY_VERIFY(h.showsGrid());
    DataWidget* nonAktif = h.tab();
    const ApiDataStream before = h.stream();

    QTest::mouseClick(h.page->findChild<QToolButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = h.openSheet();
    auto outcome = track(sheet);
    QVERIFY(test::SheetDriver(sheet).type(
        {u"http://127.0.0.1:9/fresh"_s, u"fresh"_s, u"10"_s, u"30"_s, u"5000"_s}));
    QTest::mouseClick(sheet->findChild<QPushButton*>(u"simpanButton"_s), Qt::LeftButton);
    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));

    QTest::qWait(100);
    QCOMPARE(h.tab(), nonAktif);
    QVERIFY(h.stream() == before);
    QCOMPARE(h.grid()->links().size(), 1);

    h.showTab(0);
    QTRY_VERIFY(h.showsGrid());
    QCOMPARE(h.grid()->links().first().nama, std::optional<QString>(u"fresh"_s));
}

void DataPageTest::untickingTheOnlyActiveLinkMovesIt()
{
    const ApiData only = seed(link(u"only"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    QCOMPARE(h.grid()->links().size(), 1);

    clickTileBox(h.grid(), 0);
    QTRY_VERIFY(h.showsError());
    QCOMPARE(h.errorText(), u"Data tidak ditemukan"_s);
    QCOMPARE(stored(0).size(), 1);

    h.showTab(1);
    QTRY_VERIFY(h.showsGrid());
    QCOMPARE(h.grid()->links().size(), 1);
    QCOMPARE(h.grid()->links().first().id, only.id);
    QCOMPARE(h.grid()->links().first().status, std::optional<qint64>(0));
}

void DataPageTest::tilesWorkFromTheKeyboard()
{
    seed(link(u"first"_s, 1));
    seed(link(u"second"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    h.grid()->setFocus();
    QCOMPARE(h.grid()->currentIndex(), 0);
    QTest::keyClick(h.grid(), Qt::Key_Right);
    QCOMPARE(h.grid()->currentIndex(), 1);

    // Enter opens the current tile ("first", the older one) in the form.
    QTest::keyClick(h.grid(), Qt::Key_Return);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    QCOMPARE(field(sheet, u"labelField")->text(), u"first"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!h.openSheet());

    // Space toggles the current tile's box: stored, then the tab reloads without it.
    h.grid()->setFocus();
    QTest::keyClick(h.grid(), Qt::Key_Space);
    QTRY_COMPARE(stored(0).size(), 1);
    QTRY_VERIFY(h.showsGrid() && h.grid()->links().size() == 1);
    QCOMPARE(h.grid()->links().first().nama, std::optional<QString>(u"second"_s));
}

void DataPageTest::editFromNonAktifMakesItActive()
{
    const ApiData record = seed(link(u"dormant"_s, 0));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    h.showTab(1);
    QTRY_VERIFY(h.showsGrid());

    clickTileEdit(h.grid(), 0);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    auto outcome = track(sheet);
    QCOMPARE(sheet->findChild<QLabel*>(u"formTitle"_s)->text(), u"Edit Api Consume"_s);
    QCOMPARE(field(sheet, u"linkField")->text(), *record.url);
    QCOMPARE(field(sheet, u"labelField")->text(), u"dormant"_s);
    QCOMPARE(field(sheet, u"timeField")->text(), u"15"_s);
    QCOMPARE(field(sheet, u"errorDurationField")->text(), u"30"_s);
    QCOMPARE(field(sheet, u"executionTimeField")->text(), u"5000"_s);

    QLineEdit* label = field(sheet, u"labelField");
    label->selectAll();
    QTest::keyClicks(label, u"awake"_s);
    auto* update = sheet->findChild<SpinnerButton*>(u"updateButton"_s);
    auto* hapus = sheet->findChild<SpinnerButton*>(u"hapusButton"_s);
    QCOMPARE(update->height(), ModalTambahApi::buttonHeight);
    QCOMPARE(update->width(), hapus->width());
    QTest::mouseClick(update, Qt::LeftButton);
    // Busy: both buttons disabled and spinning.
    QVERIFY(!update->isEnabled() && !hapus->isEnabled());
    QVERIFY(update->isSpinning() && hapus->isSpinning());
    // The circles turn on the shared frame ticker while the form waits.
    const int angle = update->angle();
    QTRY_VERIFY(update->angle() != angle);

    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));
    QTRY_VERIFY(h.showsError());
    QCOMPARE(h.errorText(), u"Data tidak ditemukan"_s);
    const QList<ApiData> active = stored(1);
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().id, record.id);
    QCOMPARE(active.first().nama, std::optional<QString>(u"awake"_s));
}

void DataPageTest::editShowsAbsentValuesAsEmptyFields()
{
    ApiData record = link(u"gaps"_s, 1);
    record.nama.reset();
    record.url.reset();
    record.errorDuration.reset();
    record.executionTime.reset();
    seed(record);
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    clickTileEdit(h.grid(), 0);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    for (const char16_t* name :
         {u"linkField", u"labelField", u"errorDurationField", u"executionTimeField"})
        QCOMPARE(field(sheet, name)->text(), QString());
    QCOMPARE(field(sheet, u"timeField")->text(), u"15"_s);
}

void DataPageTest::hapusDeletesAndReloads()
{
    seed(link(u"keep"_s, 1));
    const ApiData doomed = seed(link(u"doomed"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    QCOMPARE(h.grid()->links().first().id, doomed.id);

    clickTileEdit(h.grid(), 0);
    BottomSheet* sheet = h.openSheet();
    auto outcome = track(sheet);
    QTest::mouseClick(sheet->findChild<QPushButton*>(u"hapusButton"_s), Qt::LeftButton);
    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));
    QTRY_VERIFY(h.showsGrid() && h.grid()->links().size() == 1);
    QCOMPARE(h.grid()->links().first().nama, std::optional<QString>(u"keep"_s));
    QCOMPARE(stored(99).size(), 1);
}

void DataPageTest::enterRightAfterOpeningAnEditWritesNothing()
{
    const ApiData record = seed(link(u"dormant"_s, 0));
    const QByteArrayList before = rawRow(*record.id);
    QVERIFY(!before.isEmpty());
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    h.showTab(1);
    QTRY_VERIFY(h.showsGrid());
    h.grid()->setFocus(Qt::TabFocusReason);

    // Enter on the tile opens its form; the key is held (auto-repeat), let go, then pressed
    // again and again.
    sendKey(h.grid(), QEvent::KeyPress, Qt::Key_Return);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    auto* form = sheet->findChild<ModalTambahApi*>();
    for (int i = 0; i < 10; ++i)
        sendKey(QApplication::focusWidget(), QEvent::KeyPress, Qt::Key_Return, true);
    sendKey(QApplication::focusWidget(), QEvent::KeyRelease, Qt::Key_Return);
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Enter walked the fields and stopped in the last one.
    QCOMPARE(QApplication::focusWidget(), field(sheet, u"executionTimeField"));
    QCOMPARE(h.clock.pendingCount(), 0); // no close on its way
    h.clock.advance(qint64(ModalTambahApi::closeDelayMs + 200) * 1'000'000);
    QVERIFY(sheet->isOpen());
    QVERIFY(!form->isBusy());
    QCOMPARE(h.window.findChildren<BottomSheet*>().size(), 1);
    QCOMPARE(rawRow(*record.id), before);

    // A change undone is no change; a change kept is saved by Enter in the last field.
    QLineEdit* last = field(sheet, u"executionTimeField");
    QTest::keyClick(last, Qt::Key_End);
    QTest::keyClicks(last, u"9"_s);
    QTest::keyClick(last, Qt::Key_Backspace);
    QTest::keyClick(last, Qt::Key_Return);
    QVERIFY(!form->isBusy());
    auto outcome = track(sheet);
    QTest::keyClicks(last, u"9"_s);
    QTest::keyClick(last, Qt::Key_Return);
    QVERIFY(form->isBusy());
    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));
    QCOMPARE(stored(1).first().executionTime, std::optional<QString>(u"50009"_s));
}

void DataPageTest::longTextsSurviveEditUpdate_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("40,027 characters") << qsizetype(40027);
    QTest::newRow("just past the old limit") << qsizetype(32768);
}

void DataPageTest::longTextsSurviveEditUpdate()
{
    QFETCH(qsizetype, size);
    QString url = u"http://127.0.0.1:9/long?"_s;
    for (int i = 0; url.size() < size; ++i)
        url += u"p%1=%2&"_s.arg(i).arg(i * 7919 % 1000);
    url.truncate(size - 4);
    url += u"/end"_s;
    ApiData record = link(u"long"_s, 1);
    record.url = url;
    record.nama = QString(size, u'N');
    seed(record);

    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    QElapsedTimer clock;
    clock.start();
    clickTileEdit(h.grid(), 0);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    h.window.grab(); // painted once, the long texts in view
    // Generous: the form and tile lay out only what shows of the long name.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(field(sheet, u"linkField")->text(), url);

    auto outcome = track(sheet);
    QTest::mouseClick(sheet->findChild<QPushButton*>(u"updateButton"_s), Qt::LeftButton);
    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    const QList<ApiData> all = stored(1);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().url, std::optional<QString>(url));
    QCOMPARE(all.first().nama, std::optional<QString>(QString(size, u'N')));
}

void DataPageTest::buttonsTakeEnter()
{
    seed(link(u"keep"_s, 1));
    const ApiData doomed = seed(link(u"doomed"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());

    // "Tambah Api" opens the add form; the close button closes it with no result.
    auto* tambah = h.page->findChild<QToolButton*>(u"tambahApiButton"_s);
    tambah->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tambah, Qt::Key_Return);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    auto outcome = track(sheet);
    auto* close = sheet->findChild<QToolButton*>(u"closeButton"_s);
    close->setFocus(Qt::TabFocusReason);
    QTest::keyClick(close, Qt::Key_Enter);
    QCOMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::nullopt);

    // "Hapus" reached with Tab from the last field and pressed with Enter.
    h.grid()->setFocus(Qt::TabFocusReason);
    h.grid()->setCurrentIndex(0);
    QTest::keyClick(h.grid(), Qt::Key_Return);
    sheet = h.openSheet();
    QVERIFY(sheet);
    outcome = track(sheet);
    field(sheet, u"executionTimeField")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), sheet->findChild<QPushButton*>(u"hapusButton"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(passCloseDelay(h.clock, *outcome));
    QTRY_COMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::optional<QString>(u"reload"_s));
    const QList<ApiData> left = stored(99);
    QCOMPARE(left.size(), 1);
    QVERIFY(left.first().id != doomed.id);
}

void DataPageTest::labelsReadWhole()
{
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTest::mouseClick(h.page->findChild<QToolButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    QTRY_COMPARE(sheet->panel()->geometry().bottom(), h.window.height() - 1);
    QTest::qWait(50);

    const auto withoutSpaces = [](QString text) { return text.remove(u' '); };
    QList<InputTextWidget*> row;
    for (const char16_t* name :
         {u"labelField", u"timeField", u"errorDurationField", u"executionTimeField"})
        row << sheet->findChild<InputTextWidget*>(QString::fromUtf16(name));
    // The shares: "Label" twice as wide as each number field.
    QVERIFY(qAbs(row.at(0)->width() - 2 * row.at(1)->width()) <= 2);
    for (InputTextWidget* f : sheet->findChildren<InputTextWidget*>()) {
        // Every word of the label is drawn, each line within the field.
        const QStringList lines = f->labelLines();
        QCOMPARE(withoutSpaces(lines.join(QString())), withoutSpaces(f->label()));
        QFont labelFont = f->font();
        labelFont.setPixelSize(InputTextWidget::labelPixelSize);
        for (const QString& line : lines)
            QVERIFY2(QFontMetrics(labelFont).horizontalAdvance(line) <= f->width(),
                     qPrintable(line));
        QCOMPARE(f->controller()->accessibleName(), f->label());
        QCOMPARE(f->controller()->accessibleDescription(), f->hint());
        QVERIFY(f->controller()->toolTip().contains(f->hint()));
        // The hint starts whole: never cut inside its first word.
        QVERIFY(f->hint().startsWith(f->hintLines().first()) ||
                f->hintLines().first().startsWith(f->hint().section(u' ', 0, 0)));
    }
    // The row's boxes line up: one label height, one top.
    for (InputTextWidget* f : row) {
        QCOMPARE(f->labelHeight(), row.first()->labelHeight());
        QCOMPARE(f->mapTo(sheet, QPoint(0, 0)).y(), row.first()->mapTo(sheet, QPoint(0, 0)).y());
    }
    // The whole form is in view: nothing to scroll.
    auto* scroll = sheet->findChild<QScrollArea*>(u"formScroll"_s);
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
}

void DataPageTest::closingWithoutResult_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("editing");
    QTest::newRow("close button, add") << u"button"_s << false;
    QTest::newRow("close button, edit") << u"button"_s << true;
    QTest::newRow("drag down, add") << u"drag"_s << false;
    QTest::newRow("drag down, edit") << u"drag"_s << true;
}

void DataPageTest::closingWithoutResult()
{
    QFETCH(QString, how);
    QFETCH(bool, editing);
    seed(link(u"existing"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    const ApiDataStream before = h.stream();

    if (editing)
        clickTileEdit(h.grid(), 0);
    else
        QTest::mouseClick(h.page->findChild<QToolButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = h.openSheet();
    QVERIFY(sheet);
    auto outcome = track(sheet);
    QTest::keyClicks(field(sheet, u"labelField"), u"changed"_s);
    QTRY_COMPARE(sheet->panel()->geometry().bottom(), h.window.height() - 1); // slid in

    if (how == u"button"_s) {
        QTest::mouseClick(sheet->findChild<QToolButton*>(u"closeButton"_s), Qt::LeftButton);
    } else {
        // A quick pull down on the sheet's grip.
        QPoint pos(sheet->panel()->geometry().center().x(), sheet->panel()->y() + 8);
        QTest::mousePress(sheet, Qt::LeftButton, {}, pos);
        pos.ry() += 80;
        QTest::mouseMove(sheet, pos);
        QTest::mouseRelease(sheet, Qt::LeftButton, {}, pos);
    }
    QCOMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::nullopt);
    QCOMPARE(h.clock.pendingCount(), 0); // nothing was written, so no close is on its way
    h.clock.advance(qint64(ModalTambahApi::closeDelayMs + 100) * 1'000'000);
    QVERIFY(h.stream() == before);
    QVERIFY(!h.page->refresh());
    const QList<ApiData> all = stored(99);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().nama, std::optional<QString>(u"existing"_s));
}

void DataPageTest::closingDuringSaveStoresWithoutReload()
{
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsError());
    const ApiDataStream before = h.stream();

    QTest::mouseClick(h.page->findChild<QToolButton*>(u"tambahApiButton"_s), Qt::LeftButton);
    BottomSheet* sheet = h.openSheet();
    auto outcome = track(sheet);
    QPointer<ModalTambahApi> form = sheet->findChild<ModalTambahApi*>();
    QVERIFY(test::SheetDriver(sheet).type(
        {u"http://127.0.0.1:9/late"_s, u"late"_s, u"10"_s, u"30"_s, u"5000"_s}));
    QTest::mouseClick(sheet->findChild<QPushButton*>(u"simpanButton"_s), Qt::LeftButton);
    QVERIFY(form->isBusy());
    QTest::mouseClick(sheet->findChild<QToolButton*>(u"closeButton"_s), Qt::LeftButton);
    QCOMPARE(outcome->count, 1);
    QCOMPARE(outcome->result, std::nullopt);

    QTRY_COMPARE(stored(1).size(), 1);
    // The write's answer either finds the form gone or schedules its close; the close delay
    // then passes with the sheet already shut.
    QTRY_VERIFY(form.isNull() || h.clock.pendingCount() == 1);
    h.clock.advance(qint64(ModalTambahApi::closeDelayMs + 200) * 1'000'000);
    QCOMPARE(outcome->count, 1); // no second close, no "reload"
    QVERIFY(h.stream() == before);
    QVERIFY(h.showsError());
    QVERIFY(!h.page->refresh());
}

void DataPageTest::columnsFollowTheWindow_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("columns");
    QTest::newRow("1280") << 1280 << 4;
    QTest::newRow("840") << 840 << 3;
    QTest::newRow("839") << 839 << 2;
    QTest::newRow("narrower than one column") << 250 << 1;
}

void DataPageTest::columnsFollowTheWindow()
{
    QFETCH(int, windowWidth);
    QFETCH(int, columns);
    for (int i = 0; i < 9; ++i)
        seed(link(u"tile%1"_s.arg(i), 1));
    Harness h(1000);
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    h.window.layout()->setSizeConstraint(QLayout::SetNoConstraint);
    h.window.setMinimumSize(0, 0);
    h.window.resize(windowWidth, 800);
    QTRY_COMPARE(h.window.width(), windowWidth);
    LinkGrid* grid = h.grid();
    QCOMPARE(grid->columnCount(), columns);

    // Tiles are 4 : 3, 12 px apart both ways, newest first.
    const QRectF first = grid->tileRect(0);
    QVERIFY(qAbs(first.width() * 3 / 4 - first.height()) < 0.01);
    if (columns > 1)
        QCOMPARE(grid->tileRect(1).left() - first.right(), qreal(LinkGrid::gap));
    QCOMPARE(grid->tileRect(columns).top() - first.bottom(), qreal(LinkGrid::gap));
    QCOMPARE(grid->links().first().nama, std::optional<QString>(u"tile8"_s));
}

void DataPageTest::failedStatusChangeLeavesTileAsStored()
{
    seed(link(u"stubborn"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());
    const ApiDataStream before = h.stream();

    // Make the database refuse status changes, through a second connection to the same file.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(test::TempDocuments::current()->databasePath().toUtf8().constData(), &db),
             SQLITE_OK);
    const auto exec = [db](const char* sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
        sqlite3_free(message);
        return rc;
    };
    QCOMPARE(exec("CREATE TRIGGER refuse BEFORE UPDATE OF status ON api_link "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
             SQLITE_OK);

    LinkGrid* grid = h.grid();
    const QRect box = grid->checkBoxRect(0).toAlignedRect();
    const QImage boxBefore = grid->viewport()->grab(box).toImage();
    clickTileBox(grid, 0);
    QTest::qWait(600); // the refused write has long come back by now
    const int triggerGone = exec("DROP TRIGGER refuse");
    sqlite3_close(db);
    QCOMPARE(triggerGone, SQLITE_OK);

    QVERIFY(h.stream() == before); // no reload
    QVERIFY(h.showsGrid());
    QCOMPARE(grid->links().first().status, std::optional<qint64>(1));
    // Still ticked, as stored (the rect is taken again: the layout may have settled meanwhile).
    QCOMPARE(grid->viewport()->grab(grid->checkBoxRect(0).toAlignedRect()).toImage(), boxBefore);
    QCOMPARE(stored(1).size(), 1);
}

void DataPageTest::leavingMidWaitDropsTheAnswers()
{
    seed(link(u"moving"_s, 1));
    Harness h;
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QTRY_VERIFY(h.showsGrid());

    // The tab goes while its status change is still being stored: the change lands, the
    // answer finds no tab and is dropped.
    QPointer<DataWidget> aktif = h.tab();
    clickTileBox(h.grid(), 0);
    h.showTab(1);
    QVERIFY(aktif.isNull());
    QTRY_COMPARE(stored(0).size(), 1);
    QTRY_VERIFY(h.showsGrid());
    QCOMPARE(h.grid()->links().first().nama, std::optional<QString>(u"moving"_s));

    // The page goes while a tab's first load is under way.
    h.showTab(0);
    delete h.page;
    QTest::qWait(300);
    QVERIFY(h.window.findChildren<DataWidget*>().isEmpty());
}

TESSARLY_TEMP_DOCUMENTS_MAIN(DataPageTest)
#include "DataPageTest.moc"
