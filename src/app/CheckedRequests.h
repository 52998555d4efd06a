#pragma once

#include "checks/LinkChecks.h"
#include "probe/ProbeRequest.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <unordered_map>

namespace tessarly {

class Clock;
class ScheduledCall;

namespace checks {
class ChecksStore;
class SecretStore;
} // namespace checks

/// The links' checks as the probes see them: for a link whose checks change its probe, the
/// headers to send (secret values read from the keyring once and held in memory only) and the
/// verdict in place of the 2xx rule; for every other link nothing, so it is probed exactly as
/// before. Follows the store: a changed link's description is made anew on its next probe.
class CheckedRequests final : public QObject, public ProbeRequests
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckedRequests)

public:
    /// How long the keyring may take to give a secret before the link's probe fails. Its
    /// answer still counts when it comes later.
    static constexpr int keyringWaitSeconds = 10;

    /// All borrowed; they must outlive this object. `clock` times the keyring's answers.
    CheckedRequests(checks::ChecksStore& store, checks::SecretStore& secrets, Clock& clock,
                    QObject* parent = nullptr);
    ~CheckedRequests() override;

    std::shared_ptr<const ProbeRequest> requestFor(qint64 linkId) const override;

    /// A secret the form has just written to the keyring: known at once, with no read back.
    void secretKept(const QString& ref, const QString& value);
    /// The headers `checks` would send, secret values shown as `placeholder` ("Copy as curl").
    QList<QPair<QString, QString>> headersFor(const checks::LinkChecks& checks,
                                              const QString& placeholder) const;
    /// The same with the secret values the keyring gave (the placeholder where it gave none).
    QList<QPair<QString, QString>> revealedHeadersFor(const checks::LinkChecks& checks,
                                                      const QString& placeholder) const;

    /// The verdict for one response under `checks` (pure; any thread): the link's expected
    /// statuses in place of the 2xx rule (a declared JSON body must still be JSON), then the
    /// body checks. Without expected statuses a probe that fails the usual rule keeps its text.
    static probe::ResponseVerdict judge(const checks::StatusList& expected,
                                        const checks::LinkChecks& checks, long status,
                                        const QByteArray& contentType, const QByteArray& body);

Q_SIGNALS:
    /// The keyring gave (or refused) a secret of link `linkId`, or did not answer in time:
    /// its probes, held back while it was read, can be made now, so its cycle should probe
    /// again.
    void secretsArrived(qint64 linkId);

private:
    void onChanged(qint64 linkId);
    void readSecrets(qint64 linkId);
    void keyringTooSlow(const QString& ref, qint64 linkId);
    std::shared_ptr<const ProbeRequest> make(qint64 linkId) const;

    checks::ChecksStore& m_store;
    checks::SecretStore& m_secrets;
    Clock& m_clock;
    mutable QHash<qint64, std::shared_ptr<const ProbeRequest>> m_made;
    QHash<QString, QString> m_values; // secret values by keyring reference
    QHash<QString, QString> m_errors; // why the keyring did not give one
    QSet<QString> m_reading;          // asked for, no answer yet (in time or not)
    QSet<QString> m_overdue;          // of those, the ones past the keyring's time
    std::unordered_map<QString, std::unique_ptr<ScheduledCall>> m_deadlines;
};

} // namespace tessarly
