#pragma once

#include "checks/ChecksAccess.h"

#include "storage/ApiData.h"

#include <QFuture>
#include <QList>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace tessarly {

class Clock;
class DataBloc;
class DbHelper;
class EventFollower;
class LinkGrid;
class LoadingWidget;

/// One tab of the Data page: the links of one status in a grid of tiles, fed by a DataBloc
/// of its own. It exists only while its tab is shown, loads on creation, and loads again when
/// the page hands it a different `refresh` value, after a status change is stored, and after
/// an edit sheet closes with a result.
class DataWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataWidget)

public:
    /// `clock` runs the close delay of the edit forms the tab opens; `storage` (borrowed) is
    /// read and written by the tab, its loader and its forms.
    DataWidget(DbHelper& storage, int status, bool refresh, Clock& clock,
               QWidget* parent = nullptr);
    ~DataWidget() override;

    /// The edit forms this tab opens offer the links' extra checks through `access`.
    void setChecks(const checks::ChecksAccess& access) { m_checks = access; }

    int status() const { return m_status; }
    bool refresh() const { return m_refresh; }

    /// The page renders the tab again with its current refresh value; a changed value reloads.
    void reconfigure(bool refresh);
    /// Follows the loader's current channel and shows what its latest event says.
    void render();

    /// Shows only the tiles whose name or URL holds every word of `text` (empty: all). Only
    /// what the grid shows changes; nothing is loaded again.
    void setFilter(const QString& text);
    /// The links of the last completed load, whatever the filter shows.
    const QList<ApiData>& loadedLinks() const { return m_loaded; }

    /// Switches the selected links on (1) or off (0) in one storage transaction, then loads
    /// the tab again.
    void switchSelected(int status);
    /// Deletes the selected links in one storage transaction, then loads the tab again. One
    /// link goes at once, as the form's "Hapus" does; more than one are asked about once.
    void deleteSelected();

    DataBloc* dataBloc() const { return m_dataBloc; }
    LinkGrid* grid() const { return m_grid; }

Q_SIGNALS:
    /// A tile asked for its link's history.
    void historyRequested(const tessarly::ApiData& link);
    /// A bulk change was refused by the storage (its text), or is under way ("").
    void bulkProblem(const QString& text);

private:
    void _getApiData();
    void _loadDataApi(const QList<ApiData>& list);
    void _loadingWidget();
    void _updateStatus(int status, qint64 id);
    void _edit(const ApiData& record);
    void showLatest();
    void showError(const QString& message);
    void showFiltered();
    void runBulk(QFuture<int> change);

    const int m_status;
    bool m_refresh;
    DataBloc* m_dataBloc = nullptr;
    DbHelper& m_dbHelper;
    Clock& m_clock;
    checks::ChecksAccess m_checks;
    EventFollower* m_follower = nullptr;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_loadingView = nullptr;
    LoadingWidget* m_loadingBox = nullptr;
    LinkGrid* m_grid = nullptr;
    QList<ApiData> m_loaded;
    /// Each loaded link's name and URL, folded once per load, the first time a filter asks.
    QList<QString> m_folded;
    QString m_filter;
    bool m_bulkBusy = false;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorMessage = nullptr;
    QLabel* m_noMatch = nullptr;
};

} // namespace tessarly
