#include "app/RootPage.h"

#include "app/PageArea.h"
#include "app/Sidebar.h"
#include "app/SidebarState.h"
#include "app/TransferDialogs.h"
#include "bloc/DataBloc.h"
#include "management/BottomSheet.h"
#include "management/DataPage.h"
#include "monitoring/HomePage.h"
#include "views/Theme.h"

#include <QApplication>
#include <QHBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

RootPage::RootPage(DbHelper& storage, const ProbeServices& services, const HomeSources& home,
                   QWidget* parent)
    : RootPage(
          storage,
          [&storage, services, home](int index, DataBloc& homeBloc) {
              return createPage(index, storage, homeBloc, services, home);
          },
          parent)
{}

RootPage::RootPage(DbHelper& storage, PageFactory pages, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"rootPage"_s);

    // The Home page's loader lives as long as the window. Its first load starts here, before
    // anything is drawn; it is also the first storage call, which opens the database.
    m_homeBloc = new DataBloc(storage, this);
    m_homeBloc->statusSink().add(1);
    m_homeBloc->getApiData();

    m_sidebarState = new SidebarState(this);
    m_transfer = new TransferDialogs(storage, this);

    m_sidebar = new Sidebar(*m_sidebarState,
                            {{u"Home"_s, icons::home}, {u"Data"_s, icons::playlistAdd}}, this);
    m_pageArea = new PageArea(
        [this, pages = std::move(pages)](int index) {
            Page* page = pages(index, *m_homeBloc);
            // Both pages can ask for a link's history; the application opens it.
            if (auto* home = qobject_cast<HomePage*>(page))
                connect(home, &HomePage::historyRequested, this, &RootPage::historyRequested);
            else if (auto* data = qobject_cast<DataPage*>(page)) {
                data->setChecks(m_checks);
                connect(data, &DataPage::historyRequested, this, &RootPage::historyRequested);
                connect(data, &DataPage::importRequested, m_transfer,
                        &TransferDialogs::startImport);
                connect(data, &DataPage::exportRequested, m_transfer,
                        &TransferDialogs::startExport);
            }
            applyCompact(page);
            return page;
        },
        this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar);
    row->addWidget(m_pageArea, 1);

    connect(m_sidebarState, &SidebarState::changed, this, &RootPage::render);
    render();

    setMinimumSize(720, 480);
    resize(1200, 760);
}

void RootPage::setChecks(const checks::ChecksAccess& access)
{
    m_checks = access;
    m_transfer->setChecks(access);
    for (DataPage* data : findChildren<DataPage*>())
        data->setChecks(access);
}

RootPage::~RootPage()
{
    // Children go in the order they were made, and the loader came first: discard the page,
    // which borrows the loader, while the loader is still there.
    delete m_pageArea;
    m_pageArea = nullptr;
}

Page* RootPage::createPage(int index, DbHelper& storage, DataBloc& homeBloc,
                           const ProbeServices& services, const HomeSources& home)
{
    switch (index) {
    case 0:
        return new HomePage(&homeBloc, services, home);
    case 1:
        return new DataPage(storage, services.clock);
    default:
        return nullptr;
    }
}

void RootPage::showLinks(const QList<qint64>& linkIds)
{
    // A form open over the window holds what the user is typing: the page under it stays.
    const QList<BottomSheet*> sheets = findChildren<BottomSheet*>();
    if (std::any_of(sheets.cbegin(), sheets.cend(),
                    [](const BottomSheet* sheet) { return sheet->isOpen(); }))
        return;
    constexpr int homeIndex = 0;
    // Selecting Home again would render it, and every card would probe anew.
    if (m_sidebarState->selectedIndex() != homeIndex)
        m_sidebarState->selectIndex(homeIndex);
    if (auto* home = qobject_cast<HomePage*>(m_pageArea->currentPage()))
        home->showLinks(linkIds);
}

void RootPage::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    applyCompact(m_pageArea->currentPage());
}

void RootPage::applyCompact(Page* page)
{
    if (auto* home = qobject_cast<HomePage*>(page))
        home->setCompact(m_compact);
    else if (auto* data = qobject_cast<DataPage*>(page))
        data->setCompact(m_compact);
}

void RootPage::render()
{
    m_sidebar->render();
    m_pageArea->render(m_sidebarState->selectedIndex());
}

bool RootPage::focusNextPrevChild(bool next)
{
    Page* page = m_pageArea->currentPage();
    const QWidget* before = QApplication::focusWidget();
    const bool wasInPage = page && before && page->isAncestorOf(before);
    if (!QWidget::focusNextPrevChild(next))
        return false;
    const QWidget* after = QApplication::focusWidget();
    if (page && !wasInPage && after && page->isAncestorOf(after))
        page->focusEnteredByTab(next);
    return true;
}

} // namespace tessarly
