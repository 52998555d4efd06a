#pragma once

#include "ApiResponse.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

namespace tessarly {

/// A single-listener channel of list events. Events put before the listener attaches are
/// queued; delivery is always asynchronous (a later turn of the event loop) and in order;
/// after the listener detaches (or its context object is destroyed) events are dropped;
/// a closed channel takes no more events.
class EventChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventChannel)

public:
    using Listener = std::function<void(const ApiResponse&)>;

    EventChannel();
    ~EventChannel() override;

    void add(const ApiResponse& event);
    void close();
    bool isClosed() const { return m_closed; }

    /// Attaches the one listener; `context` bounds its life. A second listen replaces nothing:
    /// it throws std::logic_error, as a channel has exactly one listener.
    void listen(QObject* context, Listener listener);
    void detach();
    bool hasListener() const;

private:
    void scheduleFlush();
    void flush();

    std::deque<ApiResponse> m_queue;
    QPointer<QObject> m_context;
    Listener m_listener;
    bool m_listened = false;
    bool m_detached = false;
    bool m_closed = false;
    bool m_flushScheduled = false;
};

/// The receiving end of a channel. Ends of the same channel compare equal.
class ApiDataStream
{
public:
    ApiDataStream() = default;
    explicit ApiDataStream(std::shared_ptr<EventChannel> channel) : m_channel(std::move(channel)) {}

    bool isValid() const { return m_channel != nullptr; }
    EventChannel* channel() const { return m_channel.get(); }
    friend bool operator==(const ApiDataStream& a, const ApiDataStream& b)
    {
        return a.m_channel == b.m_channel;
    }

private:
    std::shared_ptr<EventChannel> m_channel;
};

/// The input of a channel, bound to the channel that was current when it was taken.
class ApiDataSink
{
public:
    explicit ApiDataSink(std::shared_ptr<EventChannel> channel) : m_channel(std::move(channel)) {}
    void add(const ApiResponse& event) const;

private:
    std::shared_ptr<EventChannel> m_channel;
};

} // namespace tessarly
