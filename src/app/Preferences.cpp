/*
 * Keeps the user's choices in a QSettings store and tells the rest of the program when one
 * changes. Most are read once in the constructor and held as members; the history budget is read
 * from the store at each call, and start at login is asked of the autostart entry. A setter of a
 * stored choice brings numbers into range, returns early if nothing changes, and otherwise writes,
 * syncs and then signals, any specific signal before the general changed().
 */
#include "app/Preferences.h"

#include "history/HistoryTypes.h"

#include <QSettings>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {
const QString keepWatchingKey = u"watching/background"_s;
// Where "Keep watching when the window is closed" was kept; read once and carried over.
const QString closedWatchingKey = u"window/keepWatchingWhenClosed"_s;
const QString recordHistoryKey = u"history/record"_s;
const QString compactLayoutKey = u"view/compact"_s;
const QString historyBudgetKey = u"history/budgetMiB"_s;
constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 maxBudgetMiB = qint64(1) << 30; // a pebibyte
const QString certWarnDaysKey = u"checks/certWarnDays"_s;
constexpr int defaultCertWarnDays = 14;
// The certificate field of the settings dialog writes out this same limit, so the two have to
// change together.
constexpr int maxCertWarnDays = 3650;

// A stored number of days, or the default when it is missing or not a whole number in range.
int readDays(const QSettings& settings)
{
    bool ok = false;
    // Going through text lets " 30 " count as 30, while "14.5", "-1" and "3651" all give the
    // default.
    const int days = settings.value(certWarnDaysKey).toString().trimmed().toInt(&ok);
    return ok && days >= 0 && days <= maxCertWarnDays ? days : defaultCertWarnDays;
}
} // namespace

// The store has to be set before the choices, since they are read from it; the order of the
// members in the class decides that.
Preferences::Preferences(std::unique_ptr<QSettings> store, Autostart autostart, QObject* parent)
    : QObject(parent), m_store(store ? std::move(store) : std::make_unique<QSettings>()),
      m_autostart(std::move(autostart)), m_alerts(AlertSettings::load(*m_store)),
      m_keepWatching(readKeepWatching(*m_store)),
      m_recordHistory(AlertSettings::readFlag(*m_store, recordHistoryKey, true)),
      m_compactLayout(AlertSettings::readFlag(*m_store, compactLayoutKey, false)),
      m_certWarnDays(readDays(*m_store))
{
    // The member already holds the older key's value here. Once it is written under the new key
    // and the old key is removed, the next start skips this block.
    if (!m_store->contains(keepWatchingKey) && m_store->contains(closedWatchingKey)) {
        m_store->setValue(keepWatchingKey, m_keepWatching);
        m_store->remove(closedWatchingKey);
        m_store->sync();
    }
}

Preferences::~Preferences() = default;

bool Preferences::readKeepWatching(const QSettings& settings)
{
    if (!settings.contains(keepWatchingKey) && settings.contains(closedWatchingKey))
        return AlertSettings::readFlag(settings, closedWatchingKey, false);
    return AlertSettings::readFlag(settings, keepWatchingKey, false);
}

void Preferences::setAlerts(const AlertSettings& alerts)
{
    AlertSettings clamped = alerts;
    clamped.failuresToDown =
        std::clamp(alerts.failuresToDown, AlertSettings::minCount, AlertSettings::maxCount);
    clamped.successesToUp =
        std::clamp(alerts.successesToUp, AlertSettings::minCount, AlertSettings::maxCount);
    if (clamped == m_alerts)
        return;
    m_alerts = clamped;
    m_alerts.save(*m_store);
    m_store->sync();
    Q_EMIT alertsChanged(m_alerts);
    Q_EMIT changed();
}

void Preferences::setAlertsEnabled(bool enabled)
{
    // A copy with one field changed goes through setAlerts(), which keeps the clamp, the
    // comparison and both signals in one place.
    AlertSettings next = m_alerts;
    next.enabled = enabled;
    setAlerts(next);
}

void Preferences::setFailuresToDown(int count)
{
    AlertSettings next = m_alerts;
    next.failuresToDown = count;
    setAlerts(next);
}

void Preferences::setSuccessesToUp(int count)
{
    AlertSettings next = m_alerts;
    next.successesToUp = count;
    setAlerts(next);
}

void Preferences::setSlowAlerts(bool on)
{
    AlertSettings next = m_alerts;
    next.slowAlerts = on;
    setAlerts(next);
}

void Preferences::setKeepWatching(bool keep)
{
    if (keep == m_keepWatching)
        return;
    m_keepWatching = keep;
    m_store->setValue(keepWatchingKey, keep);
    m_store->sync();
    Q_EMIT changed();
}

void Preferences::setCertWarnDays(int days)
{
    // A number set out of range moves to the nearest limit, 5000 becoming 3650, whereas a stored
    // 5000 reads as 14.
    days = std::clamp(days, 0, maxCertWarnDays);
    if (days == m_certWarnDays)
        return;
    m_certWarnDays = days;
    m_store->setValue(certWarnDaysKey, days);
    m_store->sync();
    Q_EMIT changed();
}

void Preferences::setRecordHistory(bool record)
{
    if (record == m_recordHistory)
        return;
    m_recordHistory = record;
    m_store->setValue(recordHistoryKey, record);
    m_store->sync();
    Q_EMIT recordHistoryChanged(record);
    Q_EMIT changed();
}

void Preferences::setCompactLayout(bool compact)
{
    if (compact == m_compactLayout)
        return;
    m_compactLayout = compact;
    m_store->setValue(compactLayoutKey, compact);
    m_store->sync();
    Q_EMIT compactLayoutChanged(compact);
    Q_EMIT changed();
}

qint64 Preferences::historyBudgetBytes() const
{
    // A whole number of MiB, 0 for no limit; anything else (text, a negative number, more than
    // a petabyte) reads as the default.
    bool ok = false;
    // A missing value fails the conversion and so gives the default; without the flag it would be
    // 0, which means no limit.
    const qint64 mib = m_store->value(historyBudgetKey).toLongLong(&ok);
    if (!ok || mib < 0 || mib > maxBudgetMiB)
        return history::defaultBudgetBytes;
    // The largest budget, 2^30 MiB, makes 2^50 bytes, which fits a qint64.
    return mib * mebibyte;
}

void Preferences::setHistoryBudgetMiB(qint64 mib)
{
    mib = std::clamp<qint64>(mib, 0, maxBudgetMiB);
    if (mib == historyBudgetMiB())
        return;
    m_store->setValue(historyBudgetKey, mib);
    m_store->sync();
    Q_EMIT historyBudgetChanged(mib * mebibyte);
    Q_EMIT changed();
}

QString Preferences::fileName() const
{
    return m_store->fileName();
}

bool Preferences::setStartAtLogin(bool start)
{
    // The entry is touched only when it differs from the wish; if it agrees already, that counts
    // as success.
    const bool ok = start == m_autostart.isEnabled() || m_autostart.setEnabled(start);
    // Also on failure: whoever shows the choice reads it back as it really is.
    Q_EMIT changed();
    return ok;
}

} // namespace tessarly
