#pragma once

#include "checks/ChecksAccess.h"
#include "monitoring/HomePage.h"
#include "storage/ApiData.h"

#include <QWidget>

#include <functional>

namespace tessarly {

class DataBloc;
class DbHelper;
class Page;
class PageArea;
class Sidebar;
class SidebarState;
class TransferDialogs;

/// The main window: the collapsible sidebar on the left, the page of the selected entry on
/// the right. It keeps the Home page's list loader and the sidebar state for its whole life;
/// every change of the sidebar state renders the sidebar and the page area again.
class RootPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RootPage)

public:
    /// Builds the page behind a sidebar entry (nullptr: no page for that index).
    using PageFactory = std::function<Page*(int index, DataBloc& homeBloc)>;

    /// Every page of the window reads and writes links through `storage` and runs on
    /// `services`' clock; the Home cards probe on its engine or show the cycles of `home`'s
    /// watcher (see HomeSources). All borrowed: they must outlive the window.
    RootPage(DbHelper& storage, const ProbeServices& services, const HomeSources& home = {},
             QWidget* parent = nullptr);
    /// The same window with other pages behind the entries (the tests count renders with it).
    RootPage(DbHelper& storage, PageFactory pages, QWidget* parent = nullptr);
    ~RootPage() override;

    /// The pages behind the entries: 0 Home, given the window's loader, `services` and
    /// `home`; 1 Data, on `storage` and `services`' clock.
    static Page* createPage(int index, DbHelper& storage, DataBloc& homeBloc,
                            const ProbeServices& services, const HomeSources& home = {});

    DataBloc& homeBloc() const { return *m_homeBloc; }
    SidebarState& sidebarState() const { return *m_sidebarState; }
    Sidebar* sidebar() const { return m_sidebar; }
    PageArea* pageArea() const { return m_pageArea; }
    /// The import and export dialogs that the Data page's "Impor…" and "Ekspor…" open.
    TransferDialogs* transferDialogs() const { return m_transfer; }
    /// The link forms of the Data page, the import and the export carry the links' extra
    /// checks through `access` from now on.
    void setChecks(const checks::ChecksAccess& access);

    /// Shows the Home page (rendering it only if another page was shown) scrolled to the
    /// first card of `linkIds`, and highlights their cards for a moment, once they are
    /// there. While a form is open over the window, the page stays as it is.
    void showLinks(const QList<qint64>& linkIds);

    /// Compact cards on Home and tiles on Data, for the page shown and every page made later.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

Q_SIGNALS:
    /// A page asked for a link's history (a Home card's name or address, a Data tile's menu).
    void historyRequested(const tessarly::ApiData& link);

protected:
    /// Tab from outside the page into it lets the page choose where the focus lands.
    bool focusNextPrevChild(bool next) override;

private:
    void applyCompact(Page* page);
    bool m_compact = false;

    void render();

    DataBloc* m_homeBloc = nullptr;
    SidebarState* m_sidebarState = nullptr;
    Sidebar* m_sidebar = nullptr;
    PageArea* m_pageArea = nullptr;
    TransferDialogs* m_transfer = nullptr;
    checks::ChecksAccess m_checks;
};

} // namespace tessarly
