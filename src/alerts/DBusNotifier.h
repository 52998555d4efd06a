#pragma once

#include "alerts/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QSet>

#include <deque>

namespace tessarly {

/// Sends alerts to the desktop's notification service (org.freedesktop.Notifications on the
/// session bus), which shows them with or without a tray. Each carries a default action; the
/// service reports its use with ActionInvoked, and activated() follows.
///
/// The service numbers the notifications itself: an alert that replaces an earlier one is
/// sent with that one's number as replaces_id, and one withdrawn is closed by its number
/// (CloseNotification). An alert that refers to one whose number has not come back yet waits
/// for it, and so does every alert after it, so they reach the service in order.
/// The body is escaped for the service's markup unless the service says it shows no markup.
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
    /// Whether bodies are escaped as markup: until the service says it shows none.
    bool bodyIsMarkup() const { return m_bodyMarkup; }

Q_SIGNALS:
    /// A Notify call failed (no service, or it refused); carries the bus's error text.
    void failed(const QString& message);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);

private:
    void sendWaiting();
    void send(const Alert& alert);
    void remember(uint id, const QList<qint64>& linkIds);

    QDBusConnection m_bus;
    /// Ids the service gave our latest notifications, so another program's clicks are not
    /// ours. Not dropped on NotificationClosed: some desktops close the banner but keep the
    /// notification in a list where it can still be clicked.
    QList<uint> m_ids;
    /// The links each of those notifications spoke of, for its click.
    QHash<uint, QList<qint64>> m_linksOf;
    /// The service's number for each alert's id (Alert::id), while a later one may replace
    /// or withdraw it; the oldest go first beyond a bound.
    QHash<qint64, uint> m_serviceIds;
    QList<qint64> m_serviceIdOrder;
    /// Alert ids whose Notify call has not been answered yet.
    QSet<qint64> m_inFlight;
    std::deque<Alert> m_waiting;
    /// Until the service says otherwise, it reads the body as markup.
    bool m_bodyMarkup = true;
};

} // namespace tessarly
