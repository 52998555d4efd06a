#include "EventChannel.h"

#include <stdexcept>

namespace tessarly {

EventChannel::EventChannel() = default;
EventChannel::~EventChannel() = default;

void EventChannel::add(const ApiResponse& event)
{
    if (m_closed || m_detached)
        return;
    m_queue.push_back(event);
    if (m_listened)
        scheduleFlush();
}

void EventChannel::close()
{
    m_closed = true;
}

void EventChannel::listen(QObject* context, Listener listener)
{
    if (m_listened)
        throw std::logic_error("EventChannel: a channel has exactly one listener");
    if (!context)
        throw std::invalid_argument("EventChannel: a listener needs a context object");
    m_listened = true;
    m_context = context;
    m_listener = std::move(listener);
    if (!m_queue.empty())
        scheduleFlush();
}

void EventChannel::detach()
{
    m_detached = true;
    m_listener = nullptr;
    m_queue.clear();
}

bool EventChannel::hasListener() const
{
    return m_listened && !m_detached && !m_context.isNull();
}

void EventChannel::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    // Always a later turn of the event loop, never inside the call that put the event.
    QMetaObject::invokeMethod(this, &EventChannel::flush, Qt::QueuedConnection);
}

void EventChannel::flush()
{
    m_flushScheduled = false;
    // Events put by a listener while this runs wait for the next turn, so none is handed over
    // inside the call that put it.
    size_t pending = m_queue.size();
    while (pending-- > 0 && !m_queue.empty()) {
        if (m_detached)
            return;
        if (m_context.isNull()) {
            detach(); // the listener's owner is gone: nobody will ever read these
            return;
        }
        const ApiResponse event = std::move(m_queue.front());
        m_queue.pop_front();
        // Keep the listener alive while it runs, even if it detaches from inside; the
        // listener may also drop the last reference to this channel.
        const Listener listener = m_listener;
        const QPointer<EventChannel> self(this);
        listener(event);
        if (!self)
            return;
    }
    if (!m_queue.empty() && !m_detached)
        scheduleFlush();
}

void ApiDataSink::add(const ApiResponse& event) const
{
    if (m_channel)
        m_channel->add(event);
}

} // namespace tessarly
