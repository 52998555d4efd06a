#include "DataWidget.h"

#include "bloc/DataBloc.h"
#include "BottomSheet.h"
#include "LinkGrid.h"
#include "ModalTambahApi.h"
#include "storage/DbHelper.h"
#include "storage/WhenFinished.h"
#include "views/LoadingWidget.h"
#include "views/Theme.h"
#include "views/WidgetStyle.h"

#include <QLabel>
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

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget* view : {m_empty, m_loadingView, static_cast<QWidget*>(m_grid), m_errorView})
        m_stack->addWidget(view);
    m_stack->setCurrentWidget(m_empty);

    connect(m_follower, &EventFollower::eventArrived, this, &DataWidget::showLatest);

    _getApiData();
    render();
}

DataWidget::~DataWidget() = default;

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
    m_grid->setLinks(list);
    m_stack->setCurrentWidget(m_grid);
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
