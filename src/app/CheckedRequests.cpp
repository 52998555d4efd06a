/*
 * Builds and caches, per link, the request description its probes use. Secret header values are
 * read asynchronously into memory, and until one arrives the description is marked deferred; an
 * answer or a timeout drops the cached description and signals that the link can be probed again.
 * A change in the store drops it too. The finished description carries the header lines and, where
 * the link has status or body checks, a function that judges the response.
 */
#include "app/CheckedRequests.h"

#include "base/Clock.h"
#include "checks/CheckEvaluation.h"
#include "checks/ChecksStore.h"
#include "checks/SecretStore.h"

using namespace Qt::StringLiterals;

namespace tessarly {

CheckedRequests::CheckedRequests(checks::ChecksStore& store, checks::SecretStore& secrets,
                                 Clock& clock, QObject* parent)
    : QObject(parent), m_store(store), m_secrets(secrets), m_clock(clock)
{
    connect(&m_store, &checks::ChecksStore::changed, this, &CheckedRequests::onChanged);
    // Links already in the store send no change signal, so their secrets are requested here.
    for (const qint64 id : m_store.linkIds())
        readSecrets(id);
}

CheckedRequests::~CheckedRequests() = default;

// Values already in memory stay: readSecrets() asks only for references it does not hold yet.
void CheckedRequests::onChanged(qint64 linkId)
{
    m_made.remove(linkId);
    readSecrets(linkId);
}

// Asks once per reference, skipping those already held or still awaited. A reference whose read
// failed is in neither set, so the next change of the link asks for it again.
void CheckedRequests::readSecrets(qint64 linkId)
{
    for (const checks::HeaderSetting& h : m_store.checksFor(linkId).headers) {
        const QString ref = h.secretRef;
        if (!h.secret || ref.isEmpty() || m_values.contains(ref) || m_reading.contains(ref))
            continue;
        // This mark and the deadline are set before read() is called, so even an answer given
        // during that call finds both and clears them.
        m_reading.insert(ref);
        m_errors.remove(ref);
        // A keyring that never answers (a locked one whose prompt nobody sees, a hung
        // service) must not hold the link's probes back for good.
        m_deadlines[ref] = m_clock.callAt(m_clock.nowNs() + keyringWaitSeconds * nsPerSecond, this,
                                          [this, ref, linkId] { keyringTooSlow(ref, linkId); });
        m_secrets.read(
            ref, this,
            [this, ref, linkId](const std::optional<QString>& value, const QString& error) {
                m_reading.remove(ref);
                m_overdue.remove(ref);
                m_deadlines.erase(ref);
                // After a late value the timeout text stays in m_errors without effect, because
                // make() looks in m_values first.
                if (value)
                    m_values.insert(ref, *value);
                else
                    m_errors.insert(ref, error);
                // Dropped before the signal, as a receiver may call requestFor() at once and would
                // otherwise get the deferred description again.
                m_made.remove(linkId);
                Q_EMIT secretsArrived(linkId);
            });
    }
}

void CheckedRequests::keyringTooSlow(const QString& ref, qint64 linkId)
{
    m_deadlines.erase(ref);
    if (!m_reading.contains(ref))
        return;
    // Still awaited: a late answer takes the place of this failure.
    m_overdue.insert(ref);
    // The reference stays in m_reading, but being overdue it no longer defers the request. From 10
    // seconds on, make() returns a failure ending in "it did not answer within 10 s" instead.
    m_errors.insert(ref, u"it did not answer within %1 s"_s.arg(keyringWaitSeconds));
    m_made.remove(linkId);
    Q_EMIT secretsArrived(linkId);
}

// Sends no signal; the new value takes effect when requestFor() is next called.
void CheckedRequests::secretKept(const QString& ref, const QString& value)
{
    m_values.insert(ref, value);
    m_errors.remove(ref);
    // Whichever link uses it makes its description anew.
    m_made.clear();
}

std::shared_ptr<const ProbeRequest> CheckedRequests::requestFor(qint64 linkId) const
{
    // Looked up by iterator because null is a valid cached result: it stands for a link whose
    // checks leave the probe unchanged. Callers share ownership, so a description in use outlives
    // its removal from the cache.
    const auto found = m_made.constFind(linkId);
    if (found != m_made.cend())
        return *found;
    std::shared_ptr<const ProbeRequest> made = make(linkId);
    m_made.insert(linkId, made);
    return made;
}

QList<QPair<QString, QString>> CheckedRequests::headersFor(const checks::LinkChecks& checks,
                                                           const QString& placeholder) const
{
    QList<QPair<QString, QString>> out;
    for (const checks::HeaderSetting& h : checks.headers)
        out.push_back({h.name.trimmed(), h.secret ? placeholder : h.value});
    return out;
}

QList<QPair<QString, QString>> CheckedRequests::revealedHeadersFor(const checks::LinkChecks& checks,
                                                                   const QString& placeholder) const
{
    QList<QPair<QString, QString>> out;
    for (const checks::HeaderSetting& h : checks.headers)
        out.push_back(
            {h.name.trimmed(), h.secret ? m_values.value(h.secretRef, placeholder) : h.value});
    return out;
}

// Stops at the first header that cannot be sent. With deferred or failBeforeStart set, the header
// lines may therefore be incomplete.
std::shared_ptr<const ProbeRequest> CheckedRequests::make(qint64 linkId) const
{
    const checks::LinkChecks c = m_store.checksFor(linkId);
    if (!c.changesProbe())
        return nullptr;
    auto request = std::make_shared<ProbeRequest>();
    for (const checks::HeaderSetting& h : c.headers) {
        const QString name = h.name.trimmed();
        QString value = h.value;
        if (h.secret) {
            if (m_reading.contains(h.secretRef) && !m_overdue.contains(h.secretRef)) {
                // Not a failure: the keyring answers in a moment, and secretsArrived() then
                // has the link probed. A failure here would count towards a Down at every start.
                request->deferred = true;
                return request;
            } else if (h.secretRef.isEmpty() || !m_values.contains(h.secretRef)) {
                // No recorded error means the keyring was not the obstacle, so the user is told to
                // type the secret in; otherwise its own reason is shown.
                const QString why = m_errors.value(h.secretRef);
                request->failBeforeStart =
                    why.isEmpty()
                        ? u"The secret of header %1 is not set: type it in the "
                          "link's form (More checks)."_s.arg(name)
                        : u"The keyring did not give the secret of header %1: %2."_s.arg(name, why);
            } else {
                value = m_values.value(h.secretRef);
            }
            if (!request->failBeforeStart.isEmpty())
                return request;
            // One secret header is enough to set this for the whole request; plain headers leave
            // it alone.
            request->sameOriginOnly = true;
        }
        // Checked when it was kept; checked again here, where it would be sent: a hand-edited
        // file must not put a line break into a request.
        if (!checks::isHeaderName(name) || !checks::isHeaderValue(value)) {
            request->failBeforeStart =
                u"Header %1 is not sent: its name or value holds characters a header may not."_s
                    .arg(name.left(64));
            return request;
        }
        // curl sends "Name;" as a header with an empty value ("Name:" would drop it).
        QByteArray line = name.toUtf8();
        if (value.isEmpty())
            line += ';';
        else
            line += ": " + value.toUtf8();
        request->headerLines.push_back(line);
        // Header names are case-insensitive in HTTP, so "ACCEPT" counts as well.
        if (name.compare(u"accept"_s, Qt::CaseInsensitive) == 0)
            request->replacesAccept = true;
    }
    request->holdBody = c.needsBody();
    if (!c.expectStatus.trimmed().isEmpty() || c.needsBody()) {
        // Set only for status or body checks; a link that merely adds headers gets no judge. The
        // lambda holds its own copies of the parsed list and the checks, so it depends on neither
        // this object nor later changes in the store.
        request->judge = [expected = checks::parseStatusList(c.expectStatus),
                          c](long status, const QByteArray& contentType, const QByteArray& body) {
            return judge(expected, c, status, contentType, body);
        };
    }
    return request;
}

probe::ResponseVerdict CheckedRequests::judge(const checks::StatusList& expected,
                                              const checks::LinkChecks& c, long status,
                                              const QByteArray& contentType, const QByteArray& body)
{
    // With 404 expected, a 200 fails here, while a 404 is passed on as 200 so that only its
    // content can fail it. An empty list falls back to the usual rule with the real status.
    if (!expected.ranges.isEmpty()) {
        if (!expected.contains(int(status)))
            return {false, checks::unexpectedStatusText(expected, int(status))};
        // An expected status stands for a 2xx: a body declared as JSON must still be JSON.
        probe::ResponseVerdict asSuccess = probe::judgeResponse(200, contentType, body);
        if (!asSuccess.ok)
            return asSuccess;
    } else {
        probe::ResponseVerdict usual = probe::judgeResponse(status, contentType, body);
        if (!usual.ok)
            return usual;
    }
    // Body checks come last, so a wrong status is reported as such and not as a missing piece of
    // the body.
    if (std::optional<QString> failure = checks::bodyFailure(c, body))
        return {false, std::move(*failure)};
    return {true, {}};
}

} // namespace tessarly
