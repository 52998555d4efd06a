#pragma once

#include "ApiResponse.h"
#include "EventChannel.h"
#include "ValueSubject.h"

#include <QObject>

#include <memory>

namespace tessarly {

class DbHelper;

/// Loads the links of one status and publishes loading / completed / error events on a
/// fresh channel per getApiData() call. Owned by the view state that shows the list; reads
/// through `storage`, which it borrows and which must outlive it.
class DataBloc final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataBloc)

public:
    explicit DataBloc(DbHelper& storage, QObject* parent = nullptr);
    ~DataBloc() override;

    /// Input of the status filter: bloc.statusSink().add(1).
    ValueSubject<int>& statusSink() { return m_statusSubject; }
    /// The current channel's receiving end; invalid before the first getApiData().
    ApiDataStream apiDataStream() const;
    /// The current channel's input.
    ApiDataSink apiDataSink() const;

    void getApiData();

    const QList<ApiData>& listData() const { return m_listData; }

private:
    DbHelper& m_dbHelper;
    QList<ApiData> m_listData;
    std::shared_ptr<EventChannel> m_apiDataController;
    ValueSubject<int> m_statusSubject;
    ValueSubject<QString> m_orderSubject;
};

/// What a list view keeps between renders: it follows the loader's current channel, attaching
/// anew only when the channel changed, and remembers the latest event (kept until the new
/// channel delivers its first one).
class EventFollower final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventFollower)

public:
    explicit EventFollower(QObject* parent = nullptr);

    /// Called on every render with bloc.apiDataStream().
    void follow(const ApiDataStream& stream);
    const std::optional<ApiResponse>& latest() const { return m_latest; }

Q_SIGNALS:
    /// A new event arrived; latest() holds it.
    void eventArrived();

private:
    ApiDataStream m_stream;
    std::optional<ApiResponse> m_latest;
};

} // namespace tessarly
