#include "DataBloc.h"

#include "storage/ApiException.h"
#include "storage/DbHelper.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessarly {

DataBloc::DataBloc(DbHelper& storage, QObject* parent)
    : QObject(parent), m_dbHelper(storage), m_orderSubject(u"id DESC"_s)
{}

DataBloc::~DataBloc() = default;

ApiDataStream DataBloc::apiDataStream() const
{
    return ApiDataStream(m_apiDataController);
}

ApiDataSink DataBloc::apiDataSink() const
{
    return ApiDataSink(m_apiDataController);
}

void DataBloc::getApiData()
{
    m_apiDataController = std::make_shared<EventChannel>();
    int status = 0;
    QString order;
    try {
        status = m_statusSubject.value();
        order = m_orderSubject.value();
    } catch (const std::logic_error&) {
        // No status was put yet: the new channel stays empty and nothing is shown. Every owner
        // puts a status before its first load.
        return;
    }
    apiDataSink().add(ApiResponse::loading(u"Memuat..."_s));

    // The answer goes to whichever channel is current when it arrives: a newer load's channel
    // if getApiData() ran again meanwhile. The continuation's context is the storage, which
    // outlives every loader, and the loader is checked through a QPointer, so an answer that
    // arrives after this loader is gone is dropped without touching it. (A destroyed context object
    // would trip Qt 6.4's own assertion in QFuture::then in debug builds.)
    m_dbHelper.getApi(order, status)
        .then(&m_dbHelper, [self = QPointer<DataBloc>(this)](const QFuture<QList<ApiData>>& done) {
            if (!self)
                return;
            const std::shared_ptr<EventChannel> channel = self->m_apiDataController;
            if (!channel || channel->isClosed())
                return;
            try {
                QList<ApiData> list = done.result();
                self->m_listData = std::move(list);
                channel->add(ApiResponse::completed(self->m_listData));
            } catch (...) {
                channel->add(ApiResponse::error(exceptionText(std::current_exception())));
            }
        });
}

EventFollower::EventFollower(QObject* parent) : QObject(parent) {}

void EventFollower::follow(const ApiDataStream& stream)
{
    if (stream == m_stream)
        return;
    // Leave the old channel: its late outcomes are no longer ours to show.
    if (EventChannel* old = m_stream.channel())
        old->detach();
    m_stream = stream;
    if (EventChannel* channel = m_stream.channel()) {
        channel->listen(this, [this](const ApiResponse& event) {
            m_latest = event;
            Q_EMIT eventArrived();
        });
    }
}

} // namespace tessarly
