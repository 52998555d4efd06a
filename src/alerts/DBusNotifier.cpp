#include "DBusNotifier.h"

#include "alerts/NotificationText.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

constexpr qsizetype keepIds = 256;

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent)
    : Notifier(parent), m_bus(std::move(bus))
{
    m_bus.connect(service, path, interface, u"ActionInvoked"_s, this,
                  SLOT(onActionInvoked(uint, QString)));
    // A service without "body-markup" shows the body as it comes: escaped, "&" would read
    // "&amp;". No answer (or none yet) keeps the escaping, which is the safe side.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, interface, u"GetCapabilities"_s);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(u"body-markup"_s);
    });
}

DBusNotifier::~DBusNotifier() = default;

bool DBusNotifier::isServiceAvailable() const
{
    const QDBusConnectionInterface* busInterface = m_bus.interface();
    return busInterface && busInterface->isServiceRegistered(service).value();
}

void DBusNotifier::notify(const Alert& alert)
{
    m_waiting.push_back(alert);
    sendWaiting();
}

void DBusNotifier::sendWaiting()
{
    while (!m_waiting.empty()) {
        const Alert& next = m_waiting.front();
        if (m_inFlight.contains(next.replaces) ||
            std::any_of(next.withdraws.cbegin(), next.withdraws.cend(),
                        [this](qint64 id) { return m_inFlight.contains(id); }))
            return; // its service number is on its way
        const Alert alert = std::move(m_waiting.front());
        m_waiting.pop_front();
        send(alert);
    }
}

void DBusNotifier::send(const Alert& alert)
{
    for (const qint64 id : alert.withdraws) {
        if (const uint serviceId = m_serviceIds.take(id)) {
            QDBusMessage close =
                QDBusMessage::createMethodCall(service, path, interface, u"CloseNotification"_s);
            close << serviceId;
            // No answer is awaited: one the user closed already is an error, and harmless.
            m_bus.call(close, QDBus::NoBlock);
        }
    }
    if (alert.kind == Alert::Kind::Withdrawal)
        return;

    // The service shows the title as plain text and reads the body as markup.
    const QString title = notificationText::oneLine(alert.title);
    QString body = notificationText::lines(alert.body);
    if (m_bodyMarkup)
        body = notificationText::markupEscaped(body);
    const uint replaces = alert.replaces ? m_serviceIds.take(alert.replaces) : 0;

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    QVariantMap hints;
    hints.insert(u"desktop-entry"_s, u"app.tessarly.Tessarly"_s);
    // Urgency: 1 normal, 2 critical (stays until dismissed on most desktops).
    hints.insert(u"urgency"_s,
                 QVariant::fromValue<uchar>(alert.urgency == Alert::Urgency::Critical ? 2 : 1));
    call << u"Tessarly"_s << replaces << u"app.tessarly.Tessarly"_s << title << body
         << QStringList{u"default"_s, u"Show Tessarly"_s} << hints << qint32(-1);

    // Asynchronous: a slow or hung service must never hold the window.
    const qint64 id = alert.id;
    const QList<qint64> linkIds = alert.linkIds;
    if (id != 0)
        m_inFlight.insert(id);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, id, linkIds](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (id != 0)
                    m_inFlight.remove(id);
                if (reply.isError()) {
                    Q_EMIT failed(reply.error().message());
                } else {
                    remember(reply.value(), linkIds);
                    if (id != 0) {
                        m_serviceIds.insert(id, reply.value());
                        m_serviceIdOrder.removeOne(id);
                        m_serviceIdOrder.push_back(id);
                        while (m_serviceIdOrder.size() > keepIds)
                            m_serviceIds.remove(m_serviceIdOrder.takeFirst());
                    }
                }
                sendWaiting();
            });
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    if (m_ids.contains(id) && actionKey == u"default")
        Q_EMIT activated(m_linksOf.value(id));
}

void DBusNotifier::remember(uint id, const QList<qint64>& linkIds)
{
    m_ids.removeOne(id); // a replaced notification keeps its number
    m_ids.push_back(id);
    // ... and then speaks of the links of the one that took its place.
    m_linksOf.insert(id, linkIds);
    while (m_ids.size() > keepIds)
        m_linksOf.remove(m_ids.takeFirst());
}

} // namespace tessarly
