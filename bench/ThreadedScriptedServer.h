#pragma once

#include "ScriptedHttpServer.h"

#include <QObject>
#include <QThread>

namespace tessarly::bench {

/// The scripted test server answering one path, on a thread of its own, so that a window's
/// busy loop never delays its answers. It ends the server on that thread, then the thread.
class ThreadedScriptedServer
{
public:
    ThreadedScriptedServer(const QString& path, const test::ScriptedReply& reply)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = new test::ScriptedHttpServer;
                m_server->start();
                m_server->script(path, reply);
            },
            Qt::BlockingQueuedConnection);
        m_url = m_server->url(path);
    }

    ~ThreadedScriptedServer()
    {
        QMetaObject::invokeMethod(
            &m_context, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    ThreadedScriptedServer(const ThreadedScriptedServer&) = delete;
    ThreadedScriptedServer& operator=(const ThreadedScriptedServer&) = delete;

    QString url() const { return m_url; }

    /// Scripts another path, answered from now on; its address.
    QString script(const QString& path, const test::ScriptedReply& reply)
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { m_server->script(path, reply); }, Qt::BlockingQueuedConnection);
        return m_server->url(path);
    }

private:
    QThread m_thread;
    QObject m_context;
    test::ScriptedHttpServer* m_server = nullptr;
    QString m_url;
};

} // namespace tessarly::bench
