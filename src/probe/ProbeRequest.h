#pragma once

#include "probe/ProbeText.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tessarly {

/// What one link's probe does beyond the fixed GET, for a link that has extra checks: the
/// HTTP engine sends these headers and lets `judge` decide in place of the 2xx rule. A link
/// without one (the usual case) is probed exactly as before. Whoever makes it (the program's
/// checks) has checked every line; the engine sends them as they are.
struct ProbeRequest
{
    /// Whole header lines, "Name: value" (or "Name;" for an empty value), without line ends.
    QList<QByteArray> headerLines;
    /// One of the lines is an Accept of the link's own: ours ("*/*") is then left out.
    bool replacesAccept = false;
    /// The body is held whatever its status and type, for `judge` (up to the usual cap).
    bool holdBody = false;
    /// When set, decides the outcome from the status, the first content type and the body
    /// (held when holdBody is set, or when the usual rule holds it; empty otherwise). Pure
    /// and safe to call on any thread: a large body is judged off the user-interface thread.
    std::function<probe::ResponseVerdict(long status, const QByteArray& contentType,
                                         const QByteArray& body)>
        judge;
    /// The headers hold a secret: a redirect to another origin (scheme, host, port) is not
    /// followed, so the secret never goes to a server the link does not name. (curl itself
    /// holds back only Authorization and Cookie there.)
    bool sameOriginOnly = false;
    /// Not ready yet (a secret the keyring is still reading): no probe is made and no
    /// outcome comes; whoever made the description asks the cycle to probe again once it is.
    bool deferred = false;
    /// Set: the probe fails at once with this text and no connection is made (a secret the
    /// keyring has not given).
    QString failBeforeStart;
};

/// Where a link's cycle finds its probe's extra description. Asked on every probe, on the
/// user-interface thread; nullptr means a plain probe.
class ProbeRequests
{
public:
    virtual ~ProbeRequests() = default;
    virtual std::shared_ptr<const ProbeRequest> requestFor(qint64 linkId) const = 0;
};

} // namespace tessarly
