#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tessarly::test {

/// Stands in for the desktop's notification service on a test's private session bus and
/// records every Notify call, on a connection of its own so each call really crosses the bus.
/// Calls arrive on the event loop of the thread that made it.
class FakeNotificationService final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString app;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationService(QDBusConnection bus);

    /// Registers the object and claims the service's name; false if either is refused.
    bool start();
    /// Sends ActionInvoked for notification `id`, as the desktop does when one is clicked.
    void invokeAction(uint id, const QString& key);

    QList<Call> calls;
    /// Called with each call as it is recorded, so a test can note what it saw at that moment.
    std::function<void(const Call&)> onNotify;

public Q_SLOTS:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);

private:
    QDBusConnection m_bus;
};

} // namespace tessarly::test
