/*
 * Shows the links of one status by switching between five views: empty, loading, grid, error and
 * no match. _getApiData() asks the loader, render() follows the loader's stream, and showLatest()
 * turns the newest event into a view. Changes to links do not touch the loaded list; after one
 * succeeds the same steps run again. The find text filters m_loaded in memory, without a new load.
 */
#include "DataWidget.h"

#include "bloc/DataBloc.h"
#include "BottomSheet.h"
#include "LinkGrid.h"
#include "ModalTambahApi.h"
#include "storage/ApiException.h"
#include "storage/DbHelper.h"
#include "storage/WhenFinished.h"
#include "views/FindText.h"
#include "views/LoadingWidget.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessarly {

DataWidget::DataWidget(DbHelper& storage, int status, bool refresh, Clock& clock, QWidget* parent)
    : QWidget(parent), m_status(status), m_refresh(refresh),
      m_dataBloc(new DataBloc(storage, this)), m_dbHelper(storage), m_clock(clock),
      m_follower(new EventFollower(this))
{
    setObjectName(u"dataWidget"_s);

    m_empty = new QWidget(this);
    m_empty->setObjectName(u"emptyView"_s);

    // Loading: the whole tab area dimmed, the loading box in its middle.
    m_loadingView = new QWidget(this);
    m_loadingView->setObjectName(u"loadingView"_s);
    m_loadingView->setAttribute(Qt::WA_StyledBackground);
    m_loadingView->setStyleSheet(
        u"#loadingView { background: %1; }"_s.arg(cssColor(colors::scrim)));
    auto* loadingLayout = new QVBoxLayout(m_loadingView);
    m_loadingBox = new LoadingWidget(std::nullopt, m_loadingView);
    loadingLayout->addWidget(m_loadingBox, 0, Qt::AlignCenter);

    m_grid = new LinkGrid(this);
    connect(m_grid, &LinkGrid::statusToggled, this, &DataWidget::_updateStatus);
    connect(m_grid, &LinkGrid::editRequested, this, &DataWidget::_edit);
    connect(m_grid, &LinkGrid::historyRequested, this, &DataWidget::historyRequested);

    // Error: a large red warning sign over the message.
    m_errorView = new QWidget(this);
    m_errorView->setObjectName(u"errorView"_s);
    auto* errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->addStretch(1);
    auto* sign = new QLabel(m_errorView);
    sign->setObjectName(u"errorSign"_s);
    sign->setPixmap(materialIcon(icons::warning, QColor::fromRgb(colors::red), 100)
                        .pixmap(QSize(100, 100), devicePixelRatioF()));
    sign->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(sign);
    m_errorMessage = new QLabel(m_errorView);
    m_errorMessage->setObjectName(u"errorMessage"_s);
    // Failure texts carry statements and stored values: shown as they are, never as markup.
    m_errorMessage->setTextFormat(Qt::PlainText);
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    m_errorMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPixelFont(m_errorMessage, 18);
    m_errorMessage->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey)));
    errorLayout->addWidget(m_errorMessage);
    errorLayout->addStretch(1);

    // The find bar's words match none of the loaded links.
    m_noMatch = new QLabel(u"No link matches"_s, this);
    m_noMatch->setObjectName(u"noMatchView"_s);
    m_noMatch->setAlignment(Qt::AlignCenter);
    setPixelFont(m_noMatch, 16);
    m_noMatch->setStyleSheet(u"color: %1;"_s.arg(cssColor(colors::grey)));

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget* view : {m_empty, m_loadingView, static_cast<QWidget*>(m_grid), m_errorView,
                          static_cast<QWidget*>(m_noMatch)})
        m_stack->addWidget(view);
    m_stack->setCurrentWidget(m_empty);

    // Connected before the first load, so that events arriving later reach showLatest(). render()
    // also calls it directly, for an event that is there already.
    connect(m_follower, &EventFollower::eventArrived, this, &DataWidget::showLatest);

    // The load comes before render(), which follows whichever stream the loader holds at that
    // moment.
    _getApiData();
    render();
}

DataWidget::~DataWidget() = default;

// The flag signals a change and is not a state: going from true to false reloads just as false to
// true does, and an equal value merely shows the latest event again.
void DataWidget::reconfigure(bool refresh)
{
    if (refresh != m_refresh) {
        m_refresh = refresh;
        _getApiData();
    }
    render();
}

void DataWidget::render()
{
    // A new channel is attached to only when the loader installed one; until its first event
    // arrives the tab keeps what the previous event made it show.
    m_follower->follow(m_dataBloc->apiDataStream());
    showLatest();
}

void DataWidget::showLatest()
{
    const std::optional<ApiResponse>& event = m_follower->latest();
    if (!event) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    switch (event->status) {
    case Status::loading:
        _loadingWidget();
        break;
    case Status::completed:
        // Completed without data counts as an empty list.
        _loadDataApi(event->data.value_or(QList<ApiData>()));
        break;
    case Status::error:
        showError(event->message.value_or(QString()));
        break;
    }
}

void DataWidget::_getApiData()
{
    m_dataBloc->statusSink().add(m_status);
    m_dataBloc->getApiData();
}

void DataWidget::_loadDataApi(const QList<ApiData>& list)
{
    m_loaded = list;
    // Must be emptied here: showFiltered() rebuilds this cache when the sizes differ, so a reload
    // that renames one of 10 links would otherwise keep searching the old names.
    m_folded.clear();
    showFiltered();
}

void DataWidget::setFilter(const QString& text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    // While the loading, error or empty view is up the text is just stored, and _loadDataApi()
    // applies it when links arrive. Typing thus does not cover an error with old tiles.
    if (m_stack->currentWidget() == m_grid || m_stack->currentWidget() == m_noMatch)
        showFiltered();
}

void DataWidget::showFiltered()
{
    const FindQuery query(m_filter);
    // Without words to find, the grid is shown even when it has no links; "No link matches" is
    // kept for a search that finds nothing.
    if (query.isEmpty()) {
        m_grid->setLinks(m_loaded);
        m_stack->setCurrentWidget(m_grid);
        return;
    }
    // The folded texts are built at the first real search and reused while the user types on.
    // Entry i belongs to m_loaded[i], which the loop below relies on.
    if (m_folded.size() != m_loaded.size()) {
        m_folded.clear();
        m_folded.reserve(m_loaded.size());
        for (const ApiData& link : std::as_const(m_loaded))
            m_folded.append(
                foldedLinkText(link.nama.value_or(QString()), link.url.value_or(QString())));
    }
    QList<ApiData> shown;
    for (qsizetype i = 0; i < m_loaded.size(); ++i) {
        if (query.matches(m_folded.at(i)))
            shown.append(m_loaded.at(i));
    }
    m_grid->setLinks(shown);
    m_stack->setCurrentWidget(shown.isEmpty() ? static_cast<QWidget*>(m_noMatch) : m_grid);
}

void DataWidget::switchSelected(int status)
{
    const QList<qint64> ids = m_grid->selectedIds();
    // A second bulk change is ignored, not queued, while one is running.
    if (ids.isEmpty() || m_bulkBusy)
        return;
    runBulk(m_dbHelper.updateStatusApis(status, ids));
}

void DataWidget::deleteSelected()
{
    const QList<qint64> ids = m_grid->selectedIds();
    if (ids.isEmpty() || m_bulkBusy)
        return;
    // One link is deleted without a question; from two on the user is asked first.
    if (ids.size() == 1) {
        runBulk(m_dbHelper.removeApis(ids));
        return;
    }
    // Opened, not exec()'d: no nested event loop; it goes with the tab.
    auto* ask = new QMessageBox(QMessageBox::Warning, u"Hapus"_s,
                                u"Delete %1 links? This cannot be undone."_s.arg(ids.size()),
                                QMessageBox::NoButton, this);
    ask->setObjectName(u"bulkDeleteConfirm"_s);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes =
        ask->addButton(u"Hapus %1 link"_s.arg(ids.size()), QMessageBox::DestructiveRole);
    yes->setObjectName(u"confirmDelete"_s);
    QPushButton* no = ask->addButton(u"Batal"_s, QMessageBox::RejectRole);
    no->setObjectName(u"cancelDelete"_s);
    // Enter must not delete: the safe answer is the default.
    ask->setDefaultButton(no);
    ask->setEscapeButton(no);
    // The ids are captured by value, so the delete covers the links the question counted, whatever
    // is selected by then. The busy flag is tested again because the answer comes later than the
    // first test.
    connect(yes, &QPushButton::clicked, this, [this, ids] {
        if (!m_bulkBusy)
            runBulk(m_dbHelper.removeApis(ids));
    });
    ask->open();
}

// Takes a change that was already requested and marks the tab busy until it ends. Both outcomes
// must clear m_bulkBusy, or later bulk actions would be ignored. The empty bulkProblem takes an
// earlier failure off the page.
void DataWidget::runBulk(QFuture<int> change)
{
    m_bulkBusy = true;
    Q_EMIT bulkProblem(QString());
    whenFinished(
        m_dbHelper, std::move(change), this,
        [this](int) {
            m_bulkBusy = false;
            // The selected links may now be gone or belong to the other tab, so the selection is
            // dropped before the reload.
            m_grid->clearSelection();
            _getApiData();
            render();
        },
        [this](const std::exception_ptr& failure) {
            // Nothing was changed (one transaction); the selection stays for another try.
            m_bulkBusy = false;
            Q_EMIT bulkProblem(u"The links could not be changed: "_s + exceptionText(failure));
        });
}

void DataWidget::_loadingWidget()
{
    m_stack->setCurrentWidget(m_loadingView);
}

void DataWidget::showError(const QString& message)
{
    m_errorMessage->setText(message);
    m_stack->setCurrentWidget(m_errorView);
}

// Switches one link from its tile. On success the tab loads again instead of editing the tile, as
// the link may now belong to the other tab.
void DataWidget::_updateStatus(int status, qint64 id)
{
    whenFinished(
        m_dbHelper, m_dbHelper.updateStatusApi(status, id), this,
        [this](int) {
            _getApiData();
            render();
        },
        [](const std::exception_ptr&) {
            // A failed change is not shown and reloads nothing; the tiles never redrew their
            // boxes, so they still show what is stored.
        });
}

// Opens the link form on an existing record. The text of the result is not used, just its
// presence: with one the list is loaded again, without one the tab stays as it is.
void DataWidget::_edit(const ApiData& record)
{
    auto* form = new ModalTambahApi(m_dbHelper, m_clock, record);
    form->setChecks(m_checks);
    BottomSheet* sheet = BottomSheet::open(this, form);
    connect(sheet, &BottomSheet::closed, this, [this](const std::optional<QString>& result) {
        if (!result)
            return;
        _getApiData();
        render();
    });
}

} // namespace tessarly
