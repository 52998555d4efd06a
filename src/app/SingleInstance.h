#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace tessarly {

/// Keeps one running Tessarly per database file. The first instance listens on a local
/// socket named after the database path; a later launch for the same file connects, asks the
/// running window to come to the front and exits. A socket left behind by a crashed or killed
/// instance answers nobody, so it is removed and taken over.
///
/// On Unix the socket lies in the user's runtime folder (0700, owned by the user), so no other
/// user can create it before us or listen on it. An instance that accepts the connection but
/// does not answer (hung, or stopped in a debugger) is reported to the caller, which asks the
/// user whether to start anyway.
class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    enum class Claim
    {
        Primary,     ///< this process now holds the name (or runs without a guard)
        Deferred,    ///< a running instance answered and was asked to show itself
        NotAnswering ///< something holds the name but did not answer in time
    };

    /// `key` identifies the guarded resource (the database file's absolute path).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();

    /// After Claim::NotAnswering, when the user chose to start anyway: takes the name over
    /// from the silent holder where the platform allows it (a socket file is replaced), so
    /// later launches come to this instance; otherwise this instance runs without a guard.
    void takeOver();

    /// The name given to QLocalServer: a full socket path in the runtime folder on Unix, a
    /// plain (pipe) name on Windows. Empty on Unix when there is no private runtime folder;
    /// then no guard is kept.
    QString serverName() const { return m_serverName; }

    /// Asks, in a modal box, whether to start although an instance that does not answer seems
    /// to be running. True for "Start anyway", false for "Quit" (or a closed box).
    static bool askStartAnyway(QWidget* parent = nullptr);

    /// How long a launch waits for the running instance's answer.
    static constexpr int AnswerWaitMs = 3000;

Q_SIGNALS:
    /// Another launch asked the running instance to come to the front.
    void activationRequested();

private:
    enum class Answer
    {
        Nobody,
        Answered,
        Silent
    };
    Answer askRunningInstance();
    bool listen();

    QString m_serverName;
    QString m_lockPath;
    QLocalServer* m_server = nullptr;
};

} // namespace tessarly
