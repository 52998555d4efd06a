/*
 * Serves prepared replies over HTTP or TLS on the loopback address, and has the openssl tool make
 * the certificates TLS needs. start() has to come before url(), because the port is picked when
 * listening begins. Each connection gets one reply: incomingConnection() sets up its state,
 * onReadable() collects the request head and looks up the script, and answer(), sendPiece() and
 * streamMore() send the reply in timed steps until finish() closes the connection. That state is
 * kept in m_live under its socket and freed when the socket is destroyed.
 */
#include "ScriptedHttpServer.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessarly::test {

// Any 2xx status gets the reason "OK", others get "Scripted". The body becomes one piece sent
// without delay, and an empty content type leaves that header out, as the redirects below do.
ScriptedReply ScriptedReply::make(int status, const QByteArray& contentType, const QByteArray& body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.reason = status >= 200 && status < 300 ? "OK" : "Scripted";
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    reply.pieces.append({0, body});
    return reply;
}

// Writes key.pem and cert.pem into the directory and loads them. The certificate is its own
// issuer, so the path returned for the issuer is that of the certificate itself.
std::optional<TestCertificate> makeSelfSignedCertificate(const QString& directory, QString* error)
{
    const QString keyPath = QDir(directory).filePath(u"key.pem"_s);
    const QString certPath = QDir(directory).filePath(u"cert.pem"_s);
    QProcess openssl;
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                   u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                   u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1,DNS:localhost"_s,
                   u"-keyout"_s, keyPath, u"-out"_s, certPath});
    // waitForFinished() also returns false when the tool could not be started. Its error output is
    // empty then, which is why errorString() is added to the message.
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        if (error)
            *error = u"openssl failed: "_s +
                     QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        if (error)
            *error = u"cannot read the generated key or certificate"_s;
        return std::nullopt;
    }
    TestCertificate made{QSslCertificate(certFile.readAll(), QSsl::Pem),
                         QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem), certPath};
    // Qt does not report unreadable PEM data; it yields null objects, so both are checked here.
    if (made.certificate.isNull() || made.key.isNull()) {
        if (error)
            *error = u"Qt could not load the generated key or certificate"_s;
        return std::nullopt;
    }
    return made;
}

namespace {

// Runs one openssl command inside the directory, so the plain file names in the arguments and in
// ca.cnf resolve there. A failure names the subcommand, as in "openssl ca failed".
bool runOpenssl(const QString& directory, const QStringList& args, QString* error)
{
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.start(u"openssl"_s, args);
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        if (error)
            *error = u"openssl %1 failed: "_s.arg(args.value(0)) +
                     QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
        return false;
    }
    return true;
}

} // namespace

// Makes a test CA, then a key with a signing request, then has the CA sign it with the given
// dates, which may lie in the past or the future. The path returned is the CA's, the certificate a
// client has to trust.
std::optional<TestCertificate> makeSignedCertificate(const QString& directory,
                                                     const QDateTime& notBefore,
                                                     const QDateTime& notAfter,
                                                     const QString& subjectAltName, QString* error)
{
    const QDir dir(directory);
    // "openssl ca" is the tool's way to give a certificate chosen dates.
    QFile config(dir.filePath(u"ca.cnf"_s));
    if (!config.open(QIODevice::WriteOnly))
        return std::nullopt;
    // copy_extensions carries the alternative name from the request into the certificate; without
    // it, "openssl ca" would drop it. The file names are relative to the working directory
    // runOpenssl() sets.
    config.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\n"
                 "serial = serial\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n"
                 "unique_subject = no\n[p]\ncommonName = supplied\n");
    config.close();
    QFile index(dir.filePath(u"index.txt"_s));
    QFile serial(dir.filePath(u"serial"_s));
    // "openssl ca" needs its database to exist, even if empty, and the next serial number in a
    // file. Opening for writing also clears what an earlier call in the same directory left.
    if (!index.open(QIODevice::WriteOnly) || !serial.open(QIODevice::WriteOnly))
        return std::nullopt;
    serial.write("01\n");
    index.close();
    serial.close();
    const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                            u"-nodes"_s};
    // The tool expects UTC with a closing Z, so 14:05:00 at two hours ahead of UTC ends in
    // 120500Z.
    const auto stamp = [](const QDateTime& t) -> QString {
        return t.toUTC().toString(u"yyyyMMddHHmmss"_s) + u'Z';
    };
    // Each command reads files the one before it wrote, so the order is fixed and the first
    // failure skips the rest.
    if (!runOpenssl(directory,
                    QStringList{u"req"_s, u"-x509"_s} + ec +
                        QStringList{u"-days"_s, u"30"_s, u"-subj"_s, u"/CN=Tessarly Test CA"_s,
                                    u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s},
                    error) ||
        !runOpenssl(directory,
                    QStringList{u"req"_s, u"-new"_s} + ec +
                        QStringList{u"-subj"_s, u"/CN=test server"_s, u"-addext"_s,
                                    u"subjectAltName="_s + subjectAltName, u"-keyout"_s,
                                    u"leaf.key"_s, u"-out"_s, u"leaf.csr"_s},
                    error) ||
        !runOpenssl(directory,
                    {u"ca"_s, u"-batch"_s, u"-config"_s, u"ca.cnf"_s, u"-startdate"_s,
                     stamp(notBefore), u"-enddate"_s, stamp(notAfter), u"-keyfile"_s, u"ca.key"_s,
                     u"-cert"_s, u"ca.pem"_s, u"-in"_s, u"leaf.csr"_s, u"-out"_s, u"leaf.pem"_s},
                    error))
        return std::nullopt;
    QFile keyFile(dir.filePath(u"leaf.key"_s));
    QFile certFile(dir.filePath(u"leaf.pem"_s));
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate made{QSslCertificate(certFile.readAll(), QSsl::Pem),
                         QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem),
                         dir.filePath(u"ca.pem"_s)};
    if (made.certificate.isNull() || made.key.isNull()) {
        if (error)
            *error = u"Qt could not load the signed key or certificate"_s;
        return std::nullopt;
    }
    return made;
}

// State of one connection. answered is set once a full request head is in, complete once the reply
// is fully queued or the socket has closed, and streamLeft counts the filler bytes still to be
// written.
struct ScriptedHttpServer::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray received;
    bool answered = false;
    bool complete = false;
    qint64 streamLeft = 0;
};

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QTcpServer(parent) {}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The sockets are this server's children and would go in ~QObject, after the connection
    // that frees their state is already cut: free both here, without any handler running.
    const auto live = m_live;
    // Emptied before the loop, so no entry is left pointing to state that is being freed.
    m_live.clear();
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        if (Connection* c = it.value(); c->socket) {
            // Deleting an open socket can emit disconnected and destroyed, whose handlers would
            // touch the same state.
            c->socket->disconnect(this);
            delete c->socket.data();
        }
        delete it.value();
    }
}

// Runs from destroyed(), when the object is no longer a socket, so the pointer serves as a key and
// nothing else. take() gives null for an unknown key, and deleting null does nothing.
void ScriptedHttpServer::forget(QObject* socket)
{
    delete m_live.take(socket);
}

bool ScriptedHttpServer::start(const std::optional<TestCertificate>& tls)
{
    m_tls = tls;
    // Port 0 lets the system choose a free one, so several servers can run side by side.
    return listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::url(const QString& path) const
{
    return (m_tls ? u"https"_s : u"http"_s) + u"://127.0.0.1:"_s + QString::number(serverPort()) +
           path;
}

// Scripting a path again replaces its reply. The lookup happens when a request arrives, so a
// change affects the next request.
void ScriptedHttpServer::script(const QString& path, const ScriptedReply& reply)
{
    m_scripts.insert(path, reply);
}

// Scripts a chain entered at prefix/1. With "/r", 3 hops and "/end", /r/1 leads to /r/2, that to
// /r/3 and that to /end. The delay applies to each hop, so it adds up along the chain.
void ScriptedHttpServer::scriptRedirects(const QString& prefix, int hops, const QString& target,
                                         int headDelayMs)
{
    for (int hop = 1; hop <= hops; ++hop) {
        ScriptedReply reply = ScriptedReply::make(302, {}, {});
        reply.headDelayMs = headDelayMs;
        const QString next = hop == hops ? target : prefix + u'/' + QString::number(hop + 1);
        reply.headers.append({"Location", next.toUtf8()});
        script(prefix + u'/' + QString::number(hop), reply);
    }
}

void ScriptedHttpServer::incomingConnection(qintptr descriptor)
{
    ++m_connections;
    QTcpSocket* socket = nullptr;
    if (m_tls) {
        auto* ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        ssl->setLocalCertificate(m_tls->certificate);
        ssl->setPrivateKey(m_tls->key);
        // Counts handshakes that went wrong. The second handler catches errors before encryption
        // is up, such as a client turning the certificate down; later errors, like a client
        // hanging up, are not counted.
        connect(ssl, &QSslSocket::sslErrors, this, [this] { ++m_tlsFailures; });
        connect(ssl, &QAbstractSocket::errorOccurred, this, [this, ssl] {
            if (!ssl->isEncrypted())
                ++m_tlsFailures;
        });
        // The certificate and key have to be in place before the handshake begins.
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    auto* c = new Connection{socket, {}, false, false, 0};
    m_live.insert(socket, c);
    connect(socket, &QIODevice::readyRead, this, [this, c] { onReadable(c); });
    // Bytes leaving the socket make room for more filler. Without streamed data left, the call
    // does nothing.
    connect(socket, &QIODevice::bytesWritten, this, [this, c] { streamMore(c); });
    // The connection's state lives as long as its socket; every delayed send is bound to the
    // socket, so none runs after either is gone.
    connect(socket, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); });
    // A client that leaves after its request was read but before the reply is fully queued counts
    // as abandoned. deleteLater() then leads to destroyed() and so to forget().
    connect(socket, &QAbstractSocket::disconnected, this, [this, c, socket] {
        if (c->answered && !c->complete)
            ++m_abandoned;
        c->complete = true;
        socket->deleteLater();
    });
}

void ScriptedHttpServer::onReadable(Connection* c)
{
    // The head may arrive over several reads, so bytes gather until the blank line. After that,
    // further data is still taken off the socket but starts no second reply.
    c->received += c->socket->readAll();
    if (c->answered)
        return;
    const qsizetype end = c->received.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    c->answered = true;
    const QList<QByteArray> lines = c->received.left(end).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // value() gives an empty text for a missing part, so a malformed request line is recorded and
    // not read out of range.
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.version = requestLine.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    m_requests.append(request);

    // The whole target has to match, query included; anything else gets a 404.
    const auto found = m_scripts.constFind(QString::fromUtf8(request.target));
    answer(c, found != m_scripts.cend()
                  ? *found
                  : ScriptedReply::make(404, "text/plain", "nothing scripted here"));
}

void ScriptedHttpServer::answer(Connection* c, const ScriptedReply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    // Streamed replies carry no length, and the closing connection marks their end. declaredLength
    // overrides the real size: with 10 bytes of pieces and 50 declared, the client is left waiting
    // for 40 that never come.
    if (reply.sendContentLength && reply.streamBytes == 0) {
        qint64 length = 0;
        for (const auto& piece : reply.pieces)
            length += piece.second.size();
        if (reply.declaredLength >= 0)
            length = reply.declaredLength;
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "\r\n";

    QPointer<QTcpSocket> socket = c->socket;
    // The reply is captured by value, because the caller's copy may be gone when the timer fires.
    // Even a delay of 0 goes through the event loop.
    QTimer::singleShot(reply.headDelayMs, socket, [this, c, reply, head, socket] {
        socket->write(head);
        sendPiece(c, reply, 0);
    });
}

// Sends one piece and schedules the next, so each delay counts from the piece before: 0, 100 and
// 50 ms send at about 0, 100 and 150 ms. After the last piece, the filler follows or the
// connection is closed.
void ScriptedHttpServer::sendPiece(Connection* c, const ScriptedReply& reply, qsizetype index)
{
    if (index == reply.pieces.size()) {
        if (reply.streamBytes > 0) {
            c->streamLeft = reply.streamBytes;
            streamMore(c);
            return;
        }
        finish(c);
        return;
    }
    QPointer<QTcpSocket> socket = c->socket;
    QTimer::singleShot(reply.pieces[index].first, socket, [this, c, reply, index, socket] {
        socket->write(reply.pieces[index].second);
        sendPiece(c, reply, index + 1);
    });
}

void ScriptedHttpServer::streamMore(Connection* c)
{
    // Bounded: at most streamBytes go out, and never more than a few pieces are queued.
    constexpr qint64 piece = 64 * 1024;
    // Stops while 256 KiB or more are waiting, and bytesWritten resumes it. A stream of 100,000
    // bytes goes out as 65,536 and 34,464, after which the connection is finished.
    while (c->streamLeft > 0 && c->socket->bytesToWrite() < 4 * piece) {
        const qint64 n = std::min(piece, c->streamLeft);
        c->socket->write(QByteArray(n, 'x'));
        c->streamLeft -= n;
        if (c->streamLeft == 0)
            finish(c);
    }
}

void ScriptedHttpServer::finish(Connection* c)
{
    // Set before closing, so the disconnected handler does not take the server's own close for a
    // client that left early.
    c->complete = true;
    c->socket->disconnectFromHost(); // after what is queued has gone out
}

} // namespace tessarly::test
