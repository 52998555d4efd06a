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
/// records every Notify and CloseNotification call, on a connection of its own so each call
/// really crosses the bus. Calls arrive on the event loop of the thread that made it. Like a
/// real service, it numbers notifications from 101 up, and a Notify that replaces one it
/// shows keeps that one's number.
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
        uint replacesId = 0;
        /// The number the call was answered with.
        uint id = 0;
    };

    explicit FakeNotificationService(QDBusConnection bus);

    /// Registers the object and claims the service's name; false if either is refused.
    bool start();
    /// Sends ActionInvoked for notification `id`, as the desktop does when one is clicked.
    void invokeAction(uint id, const QString& key);

    QList<Call> calls;
    /// The numbers CloseNotification was called with, in order.
    QList<uint> closed;
    /// What GetCapabilities answers.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"),
                             QStringLiteral("body-markup")};
    /// Called with each call as it is recorded, so a test can note what it saw at that moment.
    std::function<void(const Call&)> onNotify;

public Q_SLOTS:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities() const { return capabilities; }

private:
    QDBusConnection m_bus;
    uint m_lastId = 100;
};

} // namespace tessarly::test
