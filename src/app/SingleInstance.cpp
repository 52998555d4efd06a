#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
constexpr int connectWaitMs = 1000;
// A peer that has not sent its request line by then is dropped.
constexpr int peerLifeMs = 5000;
constexpr qint64 maxRequest = 64;
const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray okReply = QByteArrayLiteral("ok\n");

#ifndef Q_OS_WIN
/// The user's runtime folder ($XDG_RUNTIME_DIR, or a 0700 folder of Qt's making in the
/// temporary folder). Qt checks that it belongs to the user and is 0700, and answers empty
/// when it is not; looked up once, since Qt warns on every look-up without XDG_RUNTIME_DIR.
QString runtimeFolder()
{
    static const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder;
}
#endif
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent)
{
    // Socket names have a short length limit, so the path is hashed. Two Documents folders
    // give two paths and so two instances.
    const QString name =
        u"tessarly-"_s +
        QString::fromLatin1(
            QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
#ifdef Q_OS_WIN
    // Named pipes have no folder; the server's UserAccessOption keeps other users from
    // connecting. The lock file goes in the per-user temporary folder.
    m_serverName = name;
    m_lockPath = QDir::temp().filePath(name + u".lock"_s);
#else
    // A full path in the user's own runtime folder: nobody else can create or take the name.
    // The shared temporary folder would let any local user listen on it first.
    const QString folder = runtimeFolder();
    if (!folder.isEmpty()) {
        m_serverName = QDir(folder).filePath(name);
        m_lockPath = m_serverName + u".lock"_s;
    }
#endif
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Answer SingleInstance::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectWaitMs)) {
        // A holder that never accepts (its queue full, or a pipe kept busy) is there but
        // silent; a refused connection or no socket at all means nobody runs.
        return socket.error() == QLocalSocket::SocketTimeoutError ? Answer::Silent : Answer::Nobody;
    }
    socket.write(activateRequest);
    socket.waitForBytesWritten(connectWaitMs);
    // A running instance answers at once from its event loop. Accepting without answering
    // (a hung instance, or something else listening) is not an answer.
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (!reply.contains('\n') && reply.size() < maxRequest) {
        const qint64 left = AnswerWaitMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            break;
        reply += socket.readAll();
    }
    socket.abort();
    return reply.startsWith(okReply) ? Answer::Answered : Answer::Silent;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_server || m_serverName.isEmpty())
        return Claim::Primary; // already ours, or no private place for a guard: just run
    // Two launches at the same moment would both find nobody listening; the lock file makes
    // the look-and-listen step one at a time. QLockFile treats a lock whose owner process is
    // gone as stale, so a killed instance never blocks the next start.
    QLockFile startLock(m_lockPath);
    startLock.tryLock(connectWaitMs + AnswerWaitMs);
    switch (askRunningInstance()) {
    case Answer::Answered:
        return Claim::Deferred;
    case Answer::Silent:
        return Claim::NotAnswering;
    case Answer::Nobody:
        break;
    }
    // Running without the guard is better than not running at all, so a failed listen is
    // not an error.
    listen();
    return Claim::Primary;
}

void SingleInstance::takeOver()
{
    if (m_server || m_serverName.isEmpty())
        return;
#ifndef Q_OS_WIN
    // Removing the silent holder's socket file leaves it its listening socket but no way in;
    // this instance answers from now on. A pipe name cannot be taken from its holder, so on
    // Windows this instance runs without the guard.
    QLockFile startLock(m_lockPath);
    startLock.tryLock(connectWaitMs + AnswerWaitMs);
    QLocalServer::removeServer(m_serverName);
    listen();
#endif
}

bool SingleInstance::listen()
{
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        // Nobody answered, so a name still taken is a leftover of an instance that died
        // without cleaning up: remove it and listen again.
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QTimer::singleShot(peerLifeMs, peer, [peer] {
                peer->abort();
                peer->deleteLater();
            });
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // The request may arrive in pieces; act on the whole line only.
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > maxRequest)
                        peer->disconnectFromServer();
                    return;
                }
                if (peer->readLine(maxRequest + 1) == activateRequest) {
                    peer->write(okReply);
                    peer->flush();
                    Q_EMIT activationRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askStartAnyway(QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, u"Tessarly"_s,
                    u"Tessarly seems to be running already, but it does not answer."_s,
                    QMessageBox::NoButton, parent);
    box.setInformativeText(u"Start another Tessarly anyway, or quit and try again later?"_s);
    QPushButton* start = box.addButton(u"Start anyway"_s, QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(u"Quit"_s, QMessageBox::RejectRole);
    box.setDefaultButton(start);
    box.setEscapeButton(quit);
    box.exec();
    return box.clickedButton() == start;
}

} // namespace tessarly
