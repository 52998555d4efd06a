#pragma once

#include "alerts/Notifier.h"

#include <QDBusConnection>
#include <QList>

namespace tessarly {

/// Sends alerts to the desktop's notification service (org.freedesktop.Notifications on the
/// session bus), which shows them with or without a tray. Each carries a default action; the
/// service reports its use with ActionInvoked, and activated() follows.
class DBusNotifier final : public Notifier
{
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);
    ~DBusNotifier() override;
    Q_DISABLE_COPY_MOVE(DBusNotifier)

    void notify(const Alert& alert) override;

    /// Whether a notification service is running on the bus right now.
    bool isServiceAvailable() const;

signals:
    /// A Notify call failed (no service, or it refused); carries the bus's error text.
    void failed(const QString& message);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);

private:
    void remember(uint id);

    QDBusConnection m_bus;
    /// Ids the service gave our latest notifications, so another program's clicks are not
    /// ours. Not dropped on NotificationClosed: some desktops close the banner but keep the
    /// notification in a list where it can still be clicked.
    QList<uint> m_ids;
};

} // namespace tessarly
