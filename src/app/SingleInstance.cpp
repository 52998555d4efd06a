#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace tessarly {

namespace {
constexpr int kConnectWaitMs = 1000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent)
{
    // Socket names have a short length limit and must not contain path separators, so the
    // path is hashed. Two Documents folders give two paths and so two instances.
    const QByteArray digest =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    m_serverName = QStringLiteral("tessarly-") + QString::fromLatin1(digest);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(kConnectWaitMs))
        return false;
    socket.write(kActivate);
    socket.waitForBytesWritten(kConnectWaitMs);
    // Wait for the primary to read the request and close, so the request is not lost when
    // this process exits right away.
    socket.waitForReadyRead(kConnectWaitMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    // Two launches at the same moment would both find nobody listening; the lock file makes
    // the look-and-listen step one at a time. QLockFile treats a lock whose owner process is
    // gone as stale, so a killed instance never blocks the next start.
    QLockFile startLock(QDir::temp().filePath(m_serverName + QStringLiteral(".lock")));
    startLock.tryLock(3 * kConnectWaitMs);
    if (askRunningInstance())
        return false;

    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        // Nobody answered, so a name still taken is a leftover of an instance that died
        // without cleaning up: remove it and listen again.
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            // Running without the guard is better than not running at all.
            return true;
        }
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                const QByteArray request = peer->readAll();
                if (request.contains(kActivate.trimmed())) {
                    peer->write("ok\n");
                    peer->flush();
                    Q_EMIT activationRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace tessarly
