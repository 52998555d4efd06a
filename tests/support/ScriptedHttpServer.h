#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

namespace tessarly::test {

/// One scripted answer. The head goes out after headDelayMs; then each piece of the body
/// after its own delay. Without a content length the end of the body is the closing of the
/// connection.
struct ScriptedReply
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<QPair<int, QByteArray>> pieces; // (delay in ms before the piece, bytes)
    int headDelayMs = 0;
    bool sendContentLength = true;
    qint64 streamBytes = 0;     // > 0: then stream this many filler bytes as fast as possible
    qint64 declaredLength = -1; // >= 0: the Content-Length sent, whatever the pieces hold

    static ScriptedReply make(int status, const QByteArray& contentType, const QByteArray& body);
};

/// A self-signed certificate for 127.0.0.1 made at test time with the openssl tool.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    QString certificatePath; // PEM, usable as a CA file by a client that should trust it
};
std::optional<TestCertificate> makeSelfSignedCertificate(const QString& directory, QString* error);

/// A server certificate valid from `notBefore` to `notAfter` (UTC) for the names in
/// `subjectAltName` (such as "IP:127.0.0.1"), signed by a test authority made with it, all with
/// the openssl tool. `certificatePath` is the authority's PEM: a client that trusts it trusts
/// the server.
std::optional<TestCertificate> makeSignedCertificate(const QString& directory,
                                                     const QDateTime& notBefore,
                                                     const QDateTime& notAfter,
                                                     const QString& subjectAltName, QString* error);

/// A small HTTP/1.1 server on 127.0.0.1 that answers each path as scripted, plainly or over
/// TLS. It lives on the thread that makes it, so tests drive it with their own event loop.
class ScriptedHttpServer final : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedHttpServer)

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    /// Listens on 127.0.0.1 on a free port; with a certificate, every connection speaks TLS.
    bool start(const std::optional<TestCertificate>& tls = std::nullopt);

    QString url(const QString& path) const;
    void script(const QString& path, const ScriptedReply& reply);
    /// `prefix`/1 answers 302 to `prefix`/2 and so on; `prefix`/`hops` redirects to `target`.
    /// Each redirect's head goes out after `headDelayMs`.
    void scriptRedirects(const QString& prefix, int hops, const QString& target,
                         int headDelayMs = 0);

    QList<Request> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }
    /// Connections the client closed before their whole answer went out.
    int abandonedCount() const { return m_abandoned; }
    /// TLS connections whose handshake the client broke off.
    int tlsFailures() const { return m_tlsFailures; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void forget(QObject* socket);
    void onReadable(Connection* c);
    void answer(Connection* c, const ScriptedReply& reply);
    void sendPiece(Connection* c, const ScriptedReply& reply, qsizetype index);
    void streamMore(Connection* c);
    void finish(Connection* c);

    std::optional<TestCertificate> m_tls;
    // Per-connection state, freed with its socket (or with the server).
    QHash<QObject*, Connection*> m_live;
    QHash<QString, ScriptedReply> m_scripts;
    QList<Request> m_requests;
    int m_connections = 0;
    int m_abandoned = 0;
    int m_tlsFailures = 0;
};

} // namespace tessarly::test
