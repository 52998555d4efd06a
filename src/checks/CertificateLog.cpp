/*
 * Keeps one record per link id in memory, loaded from a JSON file by the constructor and written
 * back whole. Probe results come in through seen() and failed(); a change worth keeping, like a
 * removal, marks the log dirty and starts a single-shot timer, whose flush() saves all that has
 * gathered by then. certificateStep() picks the due notice from plain numbers, and seen() stores
 * how far it went, so a notice is not repeated for the same expiry. A second map beside the
 * records holds the last-seen times used to space out the writes.
 */
#include "checks/CertificateLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessarly::checks {

namespace {

using Json = nlohmann::ordered_json;
constexpr qint64 day = 24 * 3600;
constexpr qint64 lastSeenStepSecs = 3600;
constexpr int writeDelayMs = 1000;

std::string isoText(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODate).toStdString();
}

QDateTime fromIso(const Json& value)
{
    if (!value.is_string())
        return {};
    return QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate)
        .toUTC();
}

} // namespace

// With warnDays 14 and told 0, 10 days left (864000 s, within 1209600) gives Warning and told 1;
// later, 20 hours left (72000 s, within 86400) gives LastDay and told 2. The last day is tested
// first, so a certificate first seen at 20 hours goes straight to 2 and skips the warning. An
// expired one has negative seconds and counts as the last day.
CertificateStep certificateStep(int told, qint64 secondsLeft, int warnDays)
{
    if (warnDays <= 0)
        return {CertificateNotice::None, told};
    if (secondsLeft <= day && told < 2)
        return {CertificateNotice::LastDay, 2};
    if (secondsLeft <= qint64(warnDays) * day && told < 1)
        return {CertificateNotice::Warning, 1};
    return {CertificateNotice::None, told};
}

CertificateLog::CertificateLog(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_writeTimer(new QTimer(this))
{
    m_writeTimer->setSingleShot(true);
    m_writeTimer->setInterval(writeDelayMs);
    connect(m_writeTimer, &QTimer::timeout, this, &CertificateLog::flush);
    QFile file(m_path);
    // A missing, unreadable or larger than 16 MiB file leaves the log empty, and the next write
    // replaces it.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16ll * 1024 * 1024)
        return;
    const QByteArray content = file.readAll();
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested
    // below.
    const Json root = Json::parse(content.begin(), content.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("links") ||
        !root["links"].is_object())
        return; // begins anew: a warning may then be told once more, nothing worse
    for (const auto& [key, value] : root["links"].items()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(key).toLongLong(&ok);
        if (!ok || !value.is_object())
            continue;
        CertificateRecord r;
        r.notAfterUtc = fromIso(value.value("notAfter", Json()));
        r.firstSeenUtc = fromIso(value.value("firstSeen", Json()));
        r.lastSeenUtc = fromIso(value.value("lastSeen", Json()));
        const Json told = value.value("told", Json(0));
        r.told = told.is_number_integer() ? std::clamp(told.get<int>(), 0, 2) : 0;
        if (const auto it = value.find("lastFailure"); it != value.end() && it->is_string())
            r.lastFailure = QString::fromStdString(it->get<std::string>());
        r.lastFailureUtc = fromIso(value.value("lastFailureAt", Json()));
        // A record may hold a failure alone, without any certificate; one with neither is dropped.
        if (r.notAfterUtc.isValid() || !r.lastFailure.isEmpty()) {
            m_records.insert(id, r);
            // Lets the hourly spacing carry on across a restart instead of writing at the first
            // probe.
            m_writtenLastSeen.insert(id, r.lastSeenUtc);
        }
    }
}

CertificateLog::~CertificateLog()
{
    flush();
}

QString CertificateLog::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(u"certificates.json"_s);
}

CertificateNotice CertificateLog::seen(qint64 id, const QDateTime& notAfterUtc,
                                       const QDateTime& nowUtc, int warnDays)
{
    if (!notAfterUtc.isValid() || id == 0)
        return CertificateNotice::None;
    // An unknown id gets a default record here; its invalid expiry differs from the valid one
    // given, so it takes the new-certificate branch.
    CertificateRecord& r = m_records[id];
    bool changedRecord = false;
    if (r.notAfterUtc != notAfterUtc) {
        // A new certificate (renewed, replaced): its own warnings start over.
        r = {notAfterUtc, nowUtc, nowUtc, 0, r.lastFailure, r.lastFailureUtc};
        changedRecord = true;
    }
    r.lastSeenUtc = nowUtc;
    const CertificateStep step = certificateStep(r.told, nowUtc.secsTo(notAfterUtc), warnDays);
    if (step.told != r.told) {
        r.told = step.told;
        changedRecord = true;
    }
    const QDateTime written = m_writtenLastSeen.value(id);
    // Last written at 10:00, a probe at 10:30 changes memory only and one at 11:00 writes. A clock
    // set back also writes, since the difference would otherwise stay negative until the old time
    // is reached again.
    if (changedRecord || !written.isValid() || written.secsTo(nowUtc) >= lastSeenStepSecs ||
        nowUtc < written) {
        // Marked as written now, so that the probes until the write do not ask again.
        m_writtenLastSeen.insert(id, nowUtc);
        markDirty();
        Q_EMIT changed(id);
    }
    return step.notice;
}

std::optional<CertificateRecord> CertificateLog::recordFor(qint64 id) const
{
    const auto it = m_records.constFind(id);
    if (it == m_records.cend())
        return std::nullopt;
    return *it;
}

void CertificateLog::failed(qint64 id, const QString& reason, const QDateTime& atUtc)
{
    if (id == 0 || reason.isEmpty())
        return;
    // Compared as kept: a longer reason, cut when kept, would otherwise differ from its own
    // record and rewrite the file on every failed probe.
    const QString kept = reason.left(1000);
    CertificateRecord& r = m_records[id];
    // The same reason again also leaves the time alone, so it tells when this reason was first
    // kept, not its latest repeat.
    if (r.lastFailure == kept)
        return;
    r.lastFailure = kept;
    r.lastFailureUtc = atUtc;
    markDirty();
    Q_EMIT changed(id);
}

void CertificateLog::remove(qint64 id)
{
    if (m_records.remove(id) == 0)
        return;
    m_writtenLastSeen.remove(id);
    markDirty();
    Q_EMIT changed(id);
}

void CertificateLog::markDirty()
{
    m_dirty = true;
    // A running timer is not restarted, so steady changes cannot keep pushing the write back.
    if (!m_writeTimer->isActive())
        m_writeTimer->start();
}

void CertificateLog::flush()
{
    m_writeTimer->stop();
    if (!m_dirty)
        return;
    // A log that cannot be written is kept in memory and written with the next change: the
    // window still shows it, and a restart may tell a warning once more.
    m_dirty = !write();
}

bool CertificateLog::write()
{
    QList<qint64> ids = m_records.keys();
    // QHash has no fixed order; sorting keeps the file's order stable between writes.
    std::sort(ids.begin(), ids.end());
    Json links = Json::object();
    for (const qint64 id : ids) {
        const CertificateRecord& r = m_records[id];
        Json entry = Json::object();
        if (r.notAfterUtc.isValid()) {
            entry["notAfter"] = isoText(r.notAfterUtc);
            entry["firstSeen"] = isoText(r.firstSeenUtc);
            entry["lastSeen"] = isoText(r.lastSeenUtc);
            entry["told"] = r.told;
        }
        if (!r.lastFailure.isEmpty()) {
            entry["lastFailure"] = r.lastFailure.toStdString();
            entry["lastFailureAt"] = isoText(r.lastFailureUtc);
        }
        links[std::to_string(id)] = std::move(entry);
    }
    Json root = Json::object();
    root["version"] = 1;
    root["links"] = std::move(links);
    const std::string text = root.dump(2) + "\n";
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.data(), qint64(text.size()));
    // The old file stays until commit() succeeds, and commit() also fails after an earlier write
    // error, so this one test covers both.
    if (!file.commit())
        return false;
    for (const qint64 id : ids)
        m_writtenLastSeen.insert(id, m_records[id].lastSeenUtc);
    return true;
}

} // namespace tessarly::checks
