#pragma once

#include "checks/ChecksAccess.h"

#include "storage/ApiData.h"
#include "views/Page.h"

class QFrame;
class QLabel;
class QPushButton;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace tessarly {

class Clock;
class DataWidget;
class DbHelper;
class FindBar;

/// The Data page: every stored link, split over the tabs "Aktif" and "Non-aktif", and the
/// "Tambah Api" button that opens the link form. Only the shown tab exists: switching tabs
/// discards the hidden one with its loader and creates the shown one afresh.
class DataPage final : public Page
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataPage)

public:
    /// The page's tabs and forms read and write through `storage`, which it borrows and which
    /// must outlive it.
    explicit DataPage(DbHelper& storage, QWidget* parent = nullptr);
    /// `clock` runs the close delay of every link form the page opens (a fake one in tests).
    DataPage(DbHelper& storage, Clock& clock, QWidget* parent = nullptr);
    ~DataPage() override;

    /// Renders the shown tab again with the page's current values; tabs are kept, not rebuilt.
    void render() override;
    /// The link forms this page opens offer the links' extra checks through `access`.
    void setChecks(const checks::ChecksAccess& access);

    bool refresh() const { return m_refresh; }
    DataWidget* currentTab() const { return m_current; }
    QTabBar* tabBar() const { return m_tabBar; }
    /// The find bar (Ctrl+F or the search button): the shown tab's tiles are narrowed to the
    /// links whose name or URL holds the words typed; Esc shows them all again.
    FindBar* findBar() const { return m_findBar; }
    void openFind();
    void closeFind();
    /// Compact tiles, for the shown tab and the ones made later.
    void setCompact(bool compact);

Q_SIGNALS:
    /// A tile of the shown tab asked for its link's history.
    void historyRequested(const tessarly::ApiData& link);
    /// "Impor…" or "Ekspor…" was pressed: the application runs the import or export.
    void importRequested();
    void exportRequested();

private:
    void _tambah();
    void showTab(int index);
    int statusOfTab(int index) const;
    bool refreshOfTab(int index) const;
    void updateBulkBar();

    DbHelper& m_storage;
    Clock& m_clock;
    checks::ChecksAccess m_checks;
    bool m_refresh = false;
    QToolButton* m_tambahButton = nullptr;
    QTabBar* m_tabBar = nullptr;
    QFrame* m_tabArea = nullptr;
    QVBoxLayout* m_tabLayout = nullptr;
    DataWidget* m_current = nullptr;
    bool m_compact = false;
    QToolButton* m_findButton = nullptr;
    FindBar* m_findBar = nullptr;
    /// What to do with the selected tiles; shown beside the tabs while any are selected.
    QFrame* m_bulkBar = nullptr;
    QLabel* m_selectedLabel = nullptr;
    QPushButton* m_aktifkan = nullptr;
    QPushButton* m_nonaktifkan = nullptr;
    QPushButton* m_hapus = nullptr;
    QLabel* m_bulkProblem = nullptr;
};

} // namespace tessarly
