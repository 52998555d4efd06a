#pragma once

#include "alerts/AlertEngine.h"

#include <QObject>

namespace tessarly {

/// Puts an alert in front of the user, outside Tessarly's window.
class Notifier : public QObject
{
    Q_OBJECT
public:
    explicit Notifier(QObject* parent = nullptr);
    ~Notifier() override;
    Q_DISABLE_COPY_MOVE(Notifier)

    virtual void notify(const Alert& alert) = 0;

Q_SIGNALS:
    /// The user clicked one of our notifications: bring the window to the front and show the
    /// links it spoke of (Alert::linkIds; empty: none, or not known).
    void activated(const QList<qint64>& linkIds);
};

} // namespace tessarly
