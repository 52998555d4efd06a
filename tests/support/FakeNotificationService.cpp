/*
 * Plays the notification service on a bus connection: start() makes it reachable, each incoming
 * call is recorded, and invokeAction() sends a signal back.
 */
#include "FakeNotificationService.h"

#include "alerts/DBusNotifier.h"

#include <QDBusMessage>

#include <utility>

using namespace Qt::StringLiterals;

namespace tessarly::test {

FakeNotificationService::FakeNotificationService(QDBusConnection bus) : m_bus(std::move(bus)) {}

// The object goes up before the name is claimed, so a client that sees the name finds the object
// there.
bool FakeNotificationService::start()
{
    return m_bus.registerObject(DBusNotifier::path, this, QDBusConnection::ExportAllSlots) &&
           m_bus.registerService(DBusNotifier::service);
}

void FakeNotificationService::invokeAction(uint id, const QString& key)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(DBusNotifier::path, DBusNotifier::interface, u"ActionInvoked"_s);
    signal << id << key;
    m_bus.send(signal);
}

uint FakeNotificationService::Notify(const QString& app, uint replacesId, const QString& icon,
                                     const QString& summary, const QString& body,
                                     const QStringList& actions, const QVariantMap& hints,
                                     int /*timeout*/)
{
    // With m_lastId at 102, replacing 101 answers 101 and leaves the counter alone; 0 or 500 gets
    // 103.
    const bool replaces = replacesId > 100 && replacesId <= m_lastId;
    const uint id = replaces ? replacesId : ++m_lastId;
    calls.push_back({app, icon, summary, body, actions, hints, replacesId, id});
    // Runs before the reply leaves, so the caller is still without its number.
    if (onNotify)
        onNotify(calls.constLast());
    return id;
}

void FakeNotificationService::CloseNotification(uint id)
{
    closed.push_back(id);
}

} // namespace tessarly::test
