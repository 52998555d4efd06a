/*
 * Turns probe outcomes into certificate expiry notices. An outcome's certificate date goes to the
 * certificate log, which decides with the link's warning days whether a notice is due. Only then
 * is an alert worded and passed on, first as a signal and then to the alerts controller.
 */
#include "app/CertificateWatch.h"

#include "alerts/NotificationText.h"
#include "app/AlertsController.h"
#include "checks/CertificateLog.h"
#include "checks/ChecksStore.h"
#include "probe/ProbeOutcomes.h"
#include "probe/ProbeText.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessarly {

CertificateWatch::CertificateWatch(ProbeOutcomes& outcomes, checks::CertificateLog& log,
                                   checks::ChecksStore& checks, AlertsController& alerts,
                                   QObject* parent)
    : QObject(parent), m_log(log), m_checks(checks), m_alerts(alerts)
{
    connect(&outcomes, &ProbeOutcomes::outcomeShown, this, &CertificateWatch::onOutcome);
}

CertificateWatch::~CertificateWatch() = default;

void CertificateWatch::onOutcome(const ProbeOutcome& outcome)
{
    if (outcome.linkId == 0)
        return;
    // Recorded before the date check below, since an outcome without a certificate date returns
    // there and its failure would never reach the log.
    if (!outcome.failureDetail.isEmpty())
        m_log.failed(outcome.linkId, outcome.failureDetail, outcome.startedAtUtc);
    if (!outcome.certificateNotAfterUtc.isValid())
        return;
    // A link's own number wins even when it is 0; the default fills in only where none is set.
    const int warnDays =
        m_checks.checksFor(outcome.linkId).certWarnDays.value_or(m_defaultWarnDays);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_log.seen(outcome.linkId, outcome.certificateNotAfterUtc, now, warnDays) ==
        checks::CertificateNotice::None)
        return;
    const Alert notice = noticeFor(outcome, now.secsTo(outcome.certificateNotAfterUtc));
    Q_EMIT noticeDue(notice);
    m_alerts.notifyNow(notice);
}

Alert CertificateWatch::noticeFor(const ProbeOutcome& outcome, qint64 secondsLeft)
{
    constexpr qint64 day = 24 * 3600;
    // Whole days, rounded down: 9 days and 23 hours reads "in 9 days". Exactly 86400 seconds is
    // still "within a day", while 86401 gives "in 1 day".
    const qint64 days = secondsLeft / day;
    const QString left = secondsLeft <= day ? u"within a day"_s
                         : days == 1        ? u"in 1 day"_s
                                            : u"in %1 days"_s.arg(days);
    const QString name = outcome.name.isEmpty() ? outcome.url : outcome.name;
    Alert a;
    a.kind = Alert::Kind::Notice;
    a.title = notificationText::cut(notificationText::oneLine(name), 60) +
              u": certificate expires "_s + left;
    a.body = notificationText::cut(notificationText::oneLine(QUrl(outcome.url).host()), 120) +
             u"\nExpires "_s + probe::formatCertificateTime(outcome.certificateNotAfterUtc);
    a.linkIds = {outcome.linkId};
    a.urgency = secondsLeft <= day ? Alert::Urgency::Critical : Alert::Urgency::Normal;
    return a;
}

} // namespace tessarly
