#pragma once

#include "checks/LinkChecks.h"

#include <QHash>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace tessarly::checks {

/// The links' extra checks, keyed by link id, in one small JSON file of their own beside the
/// history (the links' own file is not touched). Read once when made; every change replaces
/// the whole file at once (QSaveFile), so a crash leaves the old file or the new one, never a
/// mix. Secret values never reach the file: only their keyring references do.
///
/// Another Tessarly (the command line's --import) may write the file while this one runs: the
/// store watches its folder, reads the file again when it was replaced, and announces each
/// link whose checks that changed with changed(), as if they had been set here.
class ChecksStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChecksStore)

public:
    /// Works on the file at `path` (made with its folder on the first change).
    explicit ChecksStore(QString path, QObject* parent = nullptr);
    ~ChecksStore() override;

    /// checks.json in the application data folder.
    static QString defaultPath();

    const QString& path() const { return m_path; }
    /// Why the file could not be read when the store was made (it then starts empty and
    /// keeps the unreadable file aside as <name>.unreadable before writing anew).
    const QString& loadError() const { return m_loadError; }

    /// The checks of link `id`; empty ones for a link that has none.
    LinkChecks checksFor(qint64 id) const { return m_checks.value(id); }
    bool has(qint64 id) const { return m_checks.contains(id); }
    QList<qint64> linkIds() const { return m_checks.keys(); }

    /// Keeps `checks` for link `id` (empty ones: the link has none any more) and writes the
    /// file. Secret values are dropped on the way. Returns the error in plain words, empty on
    /// success; on failure nothing changes.
    QString set(qint64 id, LinkChecks checks);
    /// The link was deleted: its checks go (announced with removed(), so its secrets can go).
    void remove(qint64 id);

Q_SIGNALS:
    /// The checks of link `id` changed (set or removed).
    void changed(qint64 id);
    /// Link `id`'s checks are gone; `gone` are the ones it had.
    void removed(qint64 id, const tessarly::checks::LinkChecks& gone);

private:
    /// What tells one version of the file from another without reading it.
    struct FileStamp
    {
        qint64 inode = -1;
        qint64 size = -1;
        qint64 modifiedNs = -1;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& path);
    /// Which folder a path names now (its device and inode).
    struct FolderNode
    {
        qint64 device = -1;
        qint64 inode = -1;
        bool operator==(const FolderNode&) const = default;
    };
    static FolderNode folderNodeOf(const QString& path);

    void load();
    void reload();
    QString write(const QHash<qint64, LinkChecks>& all) const;
    void watchFolder();
    void readChangesFromOutside();

    QString m_path;
    QString m_loadError;
    QHash<qint64, LinkChecks> m_checks;
    FileStamp m_stamp; ///< of the file as last read or written here
    QFileSystemWatcher* m_folderWatch = nullptr;
    QString m_watchedFolder;  ///< the file's folder, or its nearest ancestor until that is made
    FolderNode m_watchedNode; ///< the folder m_watchedFolder named when its watch was added
    QTimer* m_readSoon = nullptr;
};

} // namespace tessarly::checks
