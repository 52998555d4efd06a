#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace tessarly::checks {

/// What to tell of a certificate's expiry after a probe saw it.
enum class CertificateNotice
{
    None,
    /// It now expires within the link's warning (told once per certificate).
    Warning,
    /// It now expires within a day (told once more).
    LastDay,
};

/// The step of the warnings for one certificate: `told` is how far they went (0 none,
/// 1 the warning, 2 the last day). Pure: a certificate is told of once as it crosses the
/// warning and once at a day left, whichever comes first at first sight; `warnDays` 0 tells
/// nothing.
struct CertificateStep
{
    CertificateNotice notice = CertificateNotice::None;
    int told = 0;
};
CertificateStep certificateStep(int told, qint64 secondsLeft, int warnDays);

/// One link's server certificate as the probes saw it: its expiry, when it was first and
/// last seen, and how far its warnings went.
struct CertificateRecord
{
    QDateTime notAfterUtc;
    QDateTime firstSeenUtc;
    QDateTime lastSeenUtc;
    int told = 0;
    /// The latest failure of the link's probes that had a reason of its own (a TLS failure
    /// whose text is only "null"), and when it came; empty when none.
    QString lastFailure;
    QDateTime lastFailureUtc;

    friend bool operator==(const CertificateRecord&, const CertificateRecord&) = default;
};

/// The links' certificate expiry beside the history, in a small file of its own
/// (certificates.json in the application data folder): one record per link, replaced when
/// the certificate changes. Written whole (QSaveFile) when a record changes, and when its
/// "last seen" has moved by an hour, not on every probe. Changes within a second are written
/// together: at the first probes of thousands of https links every record is new, and one
/// whole-file write each would hold the window for seconds.
class CertificateLog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CertificateLog)

public:
    explicit CertificateLog(QString path, QObject* parent = nullptr);
    ~CertificateLog() override;

    static QString defaultPath();

    /// A probe of link `id` at `nowUtc` saw a certificate ending `notAfterUtc`; `warnDays` is
    /// the link's warning. Returns what to tell the user now.
    CertificateNotice seen(qint64 id, const QDateTime& notAfterUtc, const QDateTime& nowUtc,
                           int warnDays);
    std::optional<CertificateRecord> recordFor(qint64 id) const;
    /// A probe of link `id` failed at `atUtc` for `reason` (kept when it differs from the
    /// latest one kept, so a failing link does not write on every probe).
    void failed(qint64 id, const QString& reason, const QDateTime& atUtc);
    /// The link was deleted: its record goes.
    void remove(qint64 id);
    /// Writes the changes not yet written now (the destructor does too).
    void flush();

Q_SIGNALS:
    void changed(qint64 id);

private:
    void markDirty();
    bool write();

    QString m_path;
    QHash<qint64, CertificateRecord> m_records;
    QHash<qint64, QDateTime> m_writtenLastSeen;
    QTimer* m_writeTimer = nullptr;
    bool m_dirty = false;
};

} // namespace tessarly::checks
