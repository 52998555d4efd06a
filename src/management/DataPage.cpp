/*
 * Builds the page that lists the stored links under two tabs and keeps one DataWidget alive at a
 * time. showTab() deletes the old widget, makes one for the chosen status and hands it the state
 * the page remembers: checks, filter text and compact mode. Signals from the widget and its grid
 * come back to updateBulkBar(), which decides which bulk actions are visible. Adding a link flips
 * m_refresh, and render() passes the flag on so that the Aktif tab loads again.
 */
#include "DataPage.h"

#include "base/Clock.h"
#include "BottomSheet.h"
#include "DataWidget.h"
#include "LinkGrid.h"
#include "ModalTambahApi.h"
#include "storage/DbHelper.h"
#include "views/FindBar.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
// The index follows from the order of the addTab() calls in the constructor. updateBulkBar()
// compares with a literal 0, so a new order must be carried there too.
constexpr int aktifTab = 0;
} // namespace

DataPage::DataPage(DbHelper& storage, QWidget* parent) : DataPage(storage, Clock::system(), parent)
{}

// Builds the controls first and shows a tab last, because showTab() reads the find bar, the tab
// layout and the bulk bar's labels, which must exist by then.
DataPage::DataPage(DbHelper& storage, Clock& clock, QWidget* parent)
    : Page(parent), m_storage(storage), m_clock(clock)
{
    setObjectName(u"dataPage"_s);

    auto* title = new QLabel(u"Data Rest API"_s, this);
    title->setObjectName(u"pageTitle"_s);
    setPixelFont(title, 26, QFont::DemiBold);
    title->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey900)));

    const QColor primary = QColor::fromRgb(colors::primary);
    const auto headerButton = [this, &primary](const QString& text, char16_t icon,
                                               const QString& name) {
        QToolButton* button = flatIconButton(text, icon, primary, 20, 15, this);
        button->setObjectName(name);
        button->setStyleSheet(u"QToolButton { color: %1; border: none; border-radius: 18px; "
                              u"padding: 8px 16px 8px 12px; }"
                              "QToolButton:hover { background: %2; }"
                              "QToolButton:pressed { background: %3; }"
                              "QToolButton:focus { background: %4; }"_s.arg(
                                  primary.name(), cssColor(colors::primary, 0.08),
                                  cssColor(colors::primary, 0.16),
                                  cssColor(colors::primary, 0.12)));
        return button;
    };
    // Moving links in and out is the application's (the page only asks for it); an import
    // reaches the shown tab through the storage's signal below.
    QToolButton* importButton = headerButton(u"Impor…"_s, icons::fileDownload, u"imporButton"_s);
    connect(importButton, &QToolButton::clicked, this, &DataPage::importRequested);
    QToolButton* exportButton = headerButton(u"Ekspor…"_s, icons::fileUpload, u"eksporButton"_s);
    connect(exportButton, &QToolButton::clicked, this, &DataPage::exportRequested);
    // Made after them, so that Tab walks the row from left to right.
    m_tambahButton = headerButton(u"Tambah Api"_s, icons::add, u"tambahApiButton"_s);
    connect(m_tambahButton, &QToolButton::clicked, this, &DataPage::_tambah);
    // Rebuilds the shown tab on its present index. The widget is replaced, so a selection in the
    // old grid is lost.
    connect(&m_storage, &DbHelper::apisCreated, this,
            [this] { showTab(m_tabBar->currentIndex()); });

    m_findBar = new FindBar(this);
    m_findButton = FindBar::openButton(this);
    connect(m_findButton, &QToolButton::clicked, this, &DataPage::openFind);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &DataPage::openFind);
    connect(m_findBar, &FindBar::closeRequested, this, &DataPage::closeFind);
    // Filters the shown tab alone; showTab() gives the current text to a tab made later.
    connect(m_findBar, &FindBar::textChanged, this, [this](const QString& text) {
        if (m_current)
            m_current->setFilter(text);
    });
    auto* selectShown = new QPushButton(u"Select all shown"_s);
    selectShown->setObjectName(u"selectShownButton"_s);
    selectShown->setToolTip(u"Select every tile shown (Ctrl+A in the grid)"_s);
    selectShown->setCursor(Qt::PointingHandCursor);
    m_findBar->addControl(selectShown);
    connect(selectShown, &QPushButton::clicked, this, [this] {
        if (m_current)
            m_current->grid()->selectAll();
    });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(title, 1);
    header->addWidget(m_findButton, 0, Qt::AlignVCenter);
    // Tab walks the header's buttons as they stand, the search button first.
    QWidget::setTabOrder(m_findButton, importButton);
    QWidget::setTabOrder(importButton, exportButton);
    QWidget::setTabOrder(exportButton, m_tambahButton);
    header->addWidget(importButton, 0, Qt::AlignVCenter);
    header->addWidget(exportButton, 0, Qt::AlignVCenter);
    header->addWidget(m_tambahButton, 0, Qt::AlignVCenter);

    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName(u"tabBar"_s);
    m_tabBar->setExpanding(false);
    m_tabBar->setDrawBase(false);
    m_tabBar->setDocumentMode(true);
    m_tabBar->setCursor(Qt::PointingHandCursor);
    m_tabBar->addTab(u"Aktif"_s);
    m_tabBar->addTab(u"Non-aktif"_s);
    setPixelFont(m_tabBar, 15, QFont::DemiBold);
    m_tabBar->setStyleSheet(
        u"QTabBar::tab { color: %2; background: transparent; border: none;"
        " border-bottom: 2px solid transparent; padding: 10px 16px; margin: 0; }"
        "QTabBar::tab:selected { color: %1; border-bottom: 2px solid %1; }"
        "QTabBar::tab:hover:!selected { color: %3; }"
        // The keyboard's place (Tab reaches the bar; the arrows then switch tabs): the tab
        // that has it is tinted like the page's other focused controls.
        "QTabBar::tab:focus { background: %4;"
        " border-top-left-radius: 6px; border-top-right-radius: 6px; }"_s.arg(
            primary.name(), cssColor(colors::grey400), cssColor(colors::grey),
            cssColor(colors::primary, 0.14)));
    m_tabBar->setFocusPolicy(Qt::TabFocus);

    m_tabArea = new QFrame(this);
    m_tabArea->setObjectName(u"tabArea"_s);
    m_tabArea->setStyleSheet(u"#tabArea { border: 1px solid %1; background: %2; }"_s.arg(
        cssColor(colors::grey300), cssColor(colors::grey50)));
    m_tabLayout = new QVBoxLayout(m_tabArea);
    // As wide as the frame's 1 px border, so the tab's widget does not cover it.
    m_tabLayout->setContentsMargins(1, 1, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(m_findBar);
    // The selection's actions share the tabs' row, so nothing below moves when they appear.
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->addWidget(m_tabBar, 0, Qt::AlignLeft | Qt::AlignBottom);
    tabRow->addStretch(1);
    m_bulkBar = new QFrame(this);
    m_bulkBar->setObjectName(u"bulkBar"_s);
    auto* bulkRow = new QHBoxLayout(m_bulkBar);
    bulkRow->setContentsMargins(0, 0, 0, 0);
    bulkRow->setSpacing(6);
    m_bulkProblem = new QLabel(m_bulkBar);
    m_bulkProblem->setObjectName(u"bulkProblem"_s);
    m_bulkProblem->setTextFormat(Qt::PlainText);
    m_bulkProblem->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::red)));
    m_bulkProblem->hide();
    bulkRow->addWidget(m_bulkProblem);
    m_selectedLabel = new QLabel(m_bulkBar);
    m_selectedLabel->setObjectName(u"selectedCount"_s);
    setPixelFont(m_selectedLabel, 14, QFont::DemiBold);
    bulkRow->addWidget(m_selectedLabel);
    const auto bulkButton = [this, bulkRow](const QString& text, const QString& name, QRgb color) {
        auto* button = new QPushButton(text, m_bulkBar);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            u"QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
            " padding: 5px 12px; font-weight: 600; }"
            "QPushButton:disabled { background: %2; }"
            "QPushButton:focus { outline: none; border: 2px solid %3; }"_s.arg(
                cssColor(color), cssColor(colors::grey300), cssColor(colors::blue200)));
        bulkRow->addWidget(button);
        return button;
    };
    m_aktifkan = bulkButton(u"Aktifkan"_s, u"bulkAktifkan"_s, colors::primary);
    m_nonaktifkan = bulkButton(u"Nonaktifkan"_s, u"bulkNonaktifkan"_s, colors::primary);
    m_hapus = bulkButton(u"Hapus"_s, u"bulkHapus"_s, colors::red);
    // The bulk handlers look up m_current at the click, not when they are connected: showTab()
    // replaces the widget, and a direct connection would end with the first one. The stored status
    // is 1 for active and 0 for inactive, as in statusOfTab().
    connect(m_aktifkan, &QPushButton::clicked, this, [this] {
        if (m_current)
            m_current->switchSelected(1);
    });
    connect(m_nonaktifkan, &QPushButton::clicked, this, [this] {
        if (m_current)
            m_current->switchSelected(0);
    });
    connect(m_hapus, &QPushButton::clicked, this, [this] {
        if (m_current)
            m_current->deleteSelected();
    });
    m_bulkBar->hide();
    tabRow->addWidget(m_bulkBar, 0, Qt::AlignVCenter);
    layout->addLayout(tabRow);
    layout->addWidget(m_tabArea, 1);
    layout->setSpacing(8);

    // Connected after the tabs were added: QTabBar makes the first added tab current and emits
    // currentChanged, which would have reached showTab() before the tab layout existed. The first
    // tab is therefore shown by hand.
    connect(m_tabBar, &QTabBar::currentChanged, this, &DataPage::showTab);
    showTab(aktifTab);
}

DataPage::~DataPage() = default;

int DataPage::statusOfTab(int index) const
{
    return index == aktifTab ? 1 : 0;
}

// Only "Aktif" follows the page's flag: a new link is stored as active, so that is the one tab
// an add can change. "Non-aktif" always gets false and so never reloads through the page.
bool DataPage::refreshOfTab(int index) const
{
    return index == aktifTab ? m_refresh : false;
}

void DataPage::showTab(int index)
{
    // QTabBar reports -1 when it has no current tab.
    if (index < 0)
        return;
    // The hidden tab goes with its loader; a load it still waits for is dropped.
    delete m_current;
    m_current =
        new DataWidget(m_storage, statusOfTab(index), refreshOfTab(index), m_clock, m_tabArea);
    // A new widget knows nothing of the page's settings, so they are applied here. A setting added
    // to the page needs a line here as well as in its own setter, or it is lost at the next tab
    // switch.
    m_current->setChecks(m_checks);
    connect(m_current, &DataWidget::historyRequested, this, &DataPage::historyRequested);
    connect(m_current->grid(), &LinkGrid::selectionChanged, this, &DataPage::updateBulkBar);
    // An empty text hides the label; DataWidget::runBulk() sends one before each attempt. The bar
    // is updated last, since its own visibility depends on the label's.
    connect(m_current, &DataWidget::bulkProblem, this, [this](const QString& text) {
        m_bulkProblem->setText(text);
        m_bulkProblem->setVisible(!text.isEmpty());
        updateBulkBar();
    });
    m_current->setFilter(m_findBar->text());
    m_current->grid()->setCompact(m_compact);
    m_tabLayout->addWidget(m_current);
    m_current->show();
    // A problem belongs to the tab it arose in, so it is cleared before the bar is worked out for
    // the new one.
    m_bulkProblem->clear();
    m_bulkProblem->hide();
    updateBulkBar();
}

// Shows the bar while tiles are selected or a problem is on display. With 3 tiles selected on
// Aktif it reads "3 selected" beside Nonaktifkan and Hapus; with a problem and no selection, the
// problem stands alone.
void DataPage::updateBulkBar()
{
    const qsizetype selected = m_current ? m_current->grid()->selectedIds().size() : 0;
    // isVisibleTo() and not isVisible(): while the bar is hidden its children count as invisible,
    // so isVisible() would be false and a problem without a selection could not bring the bar up.
    const bool show = selected > 0 || m_bulkProblem->isVisibleTo(m_bulkBar);
    m_selectedLabel->setText(u"%1 selected"_s.arg(selected));
    m_selectedLabel->setVisible(selected > 0);
    // The tab says which way a switch can go.
    const bool aktifTab = m_tabBar->currentIndex() == 0;
    m_aktifkan->setVisible(selected > 0 && !aktifTab);
    m_nonaktifkan->setVisible(selected > 0 && aktifTab);
    m_hapus->setVisible(selected > 0);
    m_bulkBar->setVisible(show);
}

void DataPage::setCompact(bool compact)
{
    m_compact = compact;
    if (m_current)
        m_current->grid()->setCompact(compact);
}

void DataPage::openFind()
{
    m_findBar->open();
}

void DataPage::closeFind()
{
    // Read before closing, because hiding the bar moves the focus elsewhere. If the focus was in
    // the bar it goes to the search button; otherwise it stays where the user is working.
    const bool hadFocus = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_findBar->close();
    if (hadFocus)
        m_findButton->setFocus(Qt::OtherFocusReason);
}

// The tab loads again if the flag differs from the one it last saw. Non-aktif gets false each
// time, so there this just shows the latest event again.
void DataPage::render()
{
    if (m_current)
        m_current->reconfigure(refreshOfTab(m_tabBar->currentIndex()));
}

void DataPage::setChecks(const checks::ChecksAccess& access)
{
    m_checks = access;
    if (m_current)
        m_current->setChecks(access);
}

// Opens the link form without a record, where DataWidget::_edit() passes one. The outcome arrives
// later through closed(), so code after open() cannot count on it.
void DataPage::_tambah()
{
    auto* form = new ModalTambahApi(m_storage, m_clock, std::nullopt);
    form->setChecks(m_checks);
    BottomSheet* sheet = BottomSheet::open(this, form);
    connect(sheet, &BottomSheet::closed, this, [this](const std::optional<QString>& result) {
        if (!result)
            return;
        // The flag's value does not matter, just that it changes: an Aktif tab built with false
        // gets true and loads again. With Non-aktif shown the flip reloads nothing, and Aktif
        // loads when it is next opened because it is built anew.
        m_refresh = !m_refresh;
        render();
    });
}

} // namespace tessarly
