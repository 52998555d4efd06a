#include "DataPage.h"

#include "base/Clock.h"
#include "BottomSheet.h"
#include "DataWidget.h"
#include "ModalTambahApi.h"
#include "views/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
constexpr int kAktif = 0;
} // namespace

DataPage::DataPage(QWidget* parent) : DataPage(Clock::system(), parent) {}

DataPage::DataPage(Clock& clock, QWidget* parent) : Page(parent), m_clock(clock)
{
    setObjectName(u"dataPage"_s);

    auto* title = new QLabel(u"Data Rest API"_s, this);
    title->setObjectName(u"pageTitle"_s);
    QFont titleFont = title->font();
    titleFont.setPixelSize(26);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(u"color: #212121;"_s);

    const QColor primary = QColor::fromRgb(colors::primary);
    m_tambahButton = new QToolButton(this);
    m_tambahButton->setObjectName(u"tambahApiButton"_s);
    m_tambahButton->setText(u"Tambah Api"_s);
    m_tambahButton->setIcon(materialIcon(icons::add, primary, 20));
    m_tambahButton->setIconSize(QSize(20, 20));
    m_tambahButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_tambahButton->setAutoRaise(true);
    m_tambahButton->setCursor(Qt::PointingHandCursor);
    QFont buttonFont = m_tambahButton->font();
    buttonFont.setPixelSize(15);
    buttonFont.setWeight(QFont::Medium);
    m_tambahButton->setFont(buttonFont);
    m_tambahButton->setStyleSheet(
        u"QToolButton { color: %1; border: none; border-radius: 18px; padding: 8px 16px 8px 12px; }"
        "QToolButton:hover { background: rgba(33, 150, 243, 0.08); }"
        "QToolButton:pressed { background: rgba(33, 150, 243, 0.16); }"
        "QToolButton:focus { background: rgba(33, 150, 243, 0.12); }"_s.arg(primary.name()));
    connect(m_tambahButton, &QToolButton::clicked, this, &DataPage::_tambah);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(title, 1);
    header->addWidget(m_tambahButton, 0, Qt::AlignVCenter);

    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName(u"tabBar"_s);
    m_tabBar->setExpanding(false);
    m_tabBar->setDrawBase(false);
    m_tabBar->setDocumentMode(true);
    m_tabBar->setCursor(Qt::PointingHandCursor);
    m_tabBar->addTab(u"Aktif"_s);
    m_tabBar->addTab(u"Non-aktif"_s);
    QFont tabFont = m_tabBar->font();
    tabFont.setPixelSize(15);
    tabFont.setWeight(QFont::DemiBold);
    m_tabBar->setFont(tabFont);
    m_tabBar->setStyleSheet(
        u"QTabBar::tab { color: #BDBDBD; background: transparent; border: none;"
        " border-bottom: 2px solid transparent; padding: 10px 16px; margin: 0; }"
        "QTabBar::tab:selected { color: %1; border-bottom: 2px solid %1; }"
        "QTabBar::tab:hover:!selected { color: #9E9E9E; }"
        // The keyboard's place (Tab reaches the bar; the arrows then switch tabs): the tab
        // that has it is tinted like the page's other focused controls.
        "QTabBar::tab:focus { background: rgba(33, 150, 243, 0.14);"
        " border-top-left-radius: 6px; border-top-right-radius: 6px; }"_s.arg(primary.name()));
    m_tabBar->setFocusPolicy(Qt::TabFocus);

    m_tabArea = new QFrame(this);
    m_tabArea->setObjectName(u"tabArea"_s);
    m_tabArea->setStyleSheet(u"#tabArea { border: 1px solid #E0E0E0; background: #FAFAFA; }"_s);
    m_tabLayout = new QVBoxLayout(m_tabArea);
    m_tabLayout->setContentsMargins(1, 1, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(m_tabBar, 0, Qt::AlignLeft);
    layout->addWidget(m_tabArea, 1);
    layout->setSpacing(8);

    connect(m_tabBar, &QTabBar::currentChanged, this, &DataPage::showTab);
    showTab(kAktif);
}

DataPage::~DataPage() = default;

int DataPage::statusOfTab(int index) const
{
    return index == kAktif ? 1 : 0;
}

// Only "Aktif" follows the page's flag: a new link is stored as active, so that is the one tab
// an add can change. "Non-aktif" always gets false and so never reloads through the page.
bool DataPage::refreshOfTab(int index) const
{
    return index == kAktif ? m_refresh : false;
}

void DataPage::showTab(int index)
{
    if (index < 0)
        return;
    // The hidden tab goes with its loader; a load it still waits for is dropped.
    delete m_current;
    m_current = new DataWidget(statusOfTab(index), refreshOfTab(index), m_clock, m_tabArea);
    connect(m_current, &DataWidget::historyRequested, this, &DataPage::historyRequested);
    m_tabLayout->addWidget(m_current);
    m_current->show();
}

void DataPage::render()
{
    if (m_current)
        m_current->reconfigure(refreshOfTab(m_tabBar->currentIndex()));
}

void DataPage::_tambah()
{
    BottomSheet* sheet = BottomSheet::open(this, new ModalTambahApi(m_clock, std::nullopt));
    connect(sheet, &BottomSheet::closed, this, [this](const std::optional<QString>& result) {
        if (!result)
            return;
        m_refresh = !m_refresh;
        render();
    });
}

} // namespace tessarly
