#include "DBusNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace tessarly {

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent)
    : Notifier(parent), m_bus(std::move(bus))
{
    m_bus.connect(service, path, interface, u"ActionInvoked"_s, this,
                  SLOT(onActionInvoked(uint, QString)));
}

DBusNotifier::~DBusNotifier() = default;

bool DBusNotifier::isServiceAvailable() const
{
    const QDBusConnectionInterface* busInterface = m_bus.interface();
    return busInterface && busInterface->isServiceRegistered(service).value();
}

void DBusNotifier::notify(const Alert& alert)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, u"Notify"_s);
    QVariantMap hints;
    hints.insert(u"desktop-entry"_s, u"app.tessarly.Tessarly"_s);
    // Urgency: 1 normal, 2 critical (stays until dismissed on most desktops).
    hints.insert(u"urgency"_s, QVariant::fromValue<uchar>(alert.kind == Alert::Kind::Up ? 1 : 2));
    call << u"Tessarly"_s << uint(0) << u"app.tessarly.Tessarly"_s << alert.title << alert.body
         << QStringList{u"default"_s, u"Show Tessarly"_s} << hints << qint32(-1);

    // Asynchronous: a slow or hung service must never hold the window.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            emit failed(reply.error().message());
        else
            remember(reply.value());
    });
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    if (m_ids.contains(id) && actionKey == u"default")
        emit activated();
}

void DBusNotifier::remember(uint id)
{
    constexpr qsizetype keep = 256;
    m_ids.push_back(id);
    if (m_ids.size() > keep)
        m_ids.remove(0, m_ids.size() - keep);
}

} // namespace tessarly
