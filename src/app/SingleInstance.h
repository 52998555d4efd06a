#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tessarly {

/// Keeps one running Tessarly per database file. The first instance listens on a local
/// socket named after the database path; a later launch for the same file connects, asks the
/// running window to come to the front and exits. A socket left behind by a crashed or killed
/// instance answers nobody, so it is removed and taken over.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    /// `key` identifies the guarded resource (the database file's absolute path).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// True when this process is now the primary instance. False when another instance
    /// answered; it has been asked to show itself.
    bool claim();

    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    /// Another launch asked the running instance to come to the front.
    void activationRequested();

private:
    bool askRunningInstance();

    QString m_serverName;
    QLocalServer* m_server = nullptr;
};

} // namespace tessarly
