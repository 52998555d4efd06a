#pragma once

#include "alerts/AlertEngine.h"

#include <QObject>

namespace tessarly {

class AlertsController;
class ProbeOutcomes;
struct ProbeOutcome;

namespace checks {
class CertificateLog;
class ChecksStore;
} // namespace checks

/// Follows the outcomes for the server certificates their probes saw: each goes into the
/// certificate log, and a certificate that now expires within its link's warning (14 days
/// unless the link says otherwise) or within a day is told once each, as a notification.
class CertificateWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CertificateWatch)

public:
    /// All borrowed; they must outlive this object.
    CertificateWatch(ProbeOutcomes& outcomes, checks::CertificateLog& log,
                     checks::ChecksStore& checks, AlertsController& alerts,
                     QObject* parent = nullptr);
    ~CertificateWatch() override;

    /// The warning of links that set none of their own (0: none).
    void setDefaultWarnDays(int days) { m_defaultWarnDays = days; }

    /// "in 9 days", "within a day": how the notice words the time left.
    static Alert noticeFor(const ProbeOutcome& outcome, qint64 secondsLeft);

Q_SIGNALS:
    /// A notice was due (sent unless alerts are off, paused or the link muted).
    void noticeDue(const tessarly::Alert& notice);

private:
    void onOutcome(const ProbeOutcome& outcome);

    checks::CertificateLog& m_log;
    checks::ChecksStore& m_checks;
    AlertsController& m_alerts;
    int m_defaultWarnDays = 14;
};

} // namespace tessarly
