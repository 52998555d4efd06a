#include "checks/ChecksStore.h"

#include "checks/ChecksJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tessarly::checks {

namespace {

using Json = nlohmann::ordered_json;
constexpr int fileVersion = 1;
// The store's file is small; a far larger one is not ours (or is broken) and is not read.
constexpr qint64 maxFileBytes = 16ll * 1024 * 1024;

std::optional<struct stat> statOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

} // namespace

ChecksStore::ChecksStore(QString path, QObject* parent) : QObject(parent), m_path(std::move(path))
{
    load();
    // A replaced file shows as a few events in a row (the new file made, then renamed over the
    // old one); they are read as one.
    m_readSoon = new QTimer(this);
    m_readSoon->setSingleShot(true);
    m_readSoon->setInterval(100);
    connect(m_readSoon, &QTimer::timeout, this, &ChecksStore::readChangesFromOutside);
    watchFolder();
}

ChecksStore::~ChecksStore() = default;

QString ChecksStore::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(u"checks.json"_s);
}

void ChecksStore::reload()
{
    // Another Tessarly (the command line's --import) may have written the file since.
    if (!m_loadError.isEmpty())
        return;
    QHash<qint64, LinkChecks> before = std::move(m_checks);
    m_checks.clear();
    load();
    if (!m_loadError.isEmpty())
        m_checks = std::move(before); // keep what we had rather than write an empty file
}

ChecksStore::FileStamp ChecksStore::stampOf(const QString& path)
{
    const std::optional<struct stat> st = statOf(path);
    if (!st)
        return {};
    return {qint64(st->st_ino), qint64(st->st_size),
            qint64(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec};
}

ChecksStore::FolderNode ChecksStore::folderNodeOf(const QString& path)
{
    const std::optional<struct stat> st = statOf(path);
    if (!st)
        return {};
    return {qint64(st->st_dev), qint64(st->st_ino)};
}

void ChecksStore::watchFolder()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    // Until the folder exists (a first run: the import may make it), its nearest ancestor is
    // watched, and the watch moves down as the folders are made.
    QString nearest = folder;
    while (!QFileInfo(nearest).isDir()) {
        const QString parent = QFileInfo(nearest).absolutePath();
        if (parent == nearest)
            return;
        nearest = parent;
    }
    // A folder removed or moved away loses its watch, and one made again at its place is
    // another folder: the watch moves up to the nearest one there and comes down again.
    const FolderNode node = folderNodeOf(nearest);
    if (m_folderWatch && nearest == m_watchedFolder && node == m_watchedNode &&
        m_folderWatch->directories().contains(nearest))
        return;
    if (!m_folderWatch) {
        m_folderWatch = new QFileSystemWatcher(this);
        // The folder tells of the file made, renamed over or removed; the file itself of a
        // write in place (an editor's).
        connect(m_folderWatch, &QFileSystemWatcher::directoryChanged, m_readSoon,
                qOverload<>(&QTimer::start));
        connect(m_folderWatch, &QFileSystemWatcher::fileChanged, m_readSoon,
                qOverload<>(&QTimer::start));
    }
    if (m_folderWatch->directories().contains(m_watchedFolder))
        m_folderWatch->removePath(m_watchedFolder);
    m_watchedFolder = m_folderWatch->addPath(nearest) ? nearest : QString();
    m_watchedNode = node;
    // What was made before the watch moved is looked at too; not where no watch could be
    // added (the user's inotify watches all taken): that read would try again, ten times a
    // second for good, each failure logged.
    if (!m_watchedFolder.isEmpty() && nearest == folder && QFile::exists(m_path))
        m_readSoon->start();
}

void ChecksStore::readChangesFromOutside()
{
    watchFolder();
    // A file replaced by a rename is a new file: watch that one.
    if (m_folderWatch && m_watchedFolder == QFileInfo(m_path).absolutePath() &&
        !m_folderWatch->files().contains(m_path) && QFile::exists(m_path))
        m_folderWatch->addPath(m_path);
    // Other files of the folder change often (the certificates, the history); this one is read
    // only when it is not the one last read or written here.
    if (stampOf(m_path) == m_stamp)
        return;
    // Read even after a file that could not be read: it may have been mended since.
    QHash<qint64, LinkChecks> before = std::move(m_checks);
    m_checks.clear();
    m_loadError.clear();
    load();
    if (!m_loadError.isEmpty()) {
        m_checks = std::move(before); // kept, and the unreadable file is put aside on a change
        return;
    }
    QSet<qint64> ids(before.keyBegin(), before.keyEnd());
    for (auto it = m_checks.keyBegin(); it != m_checks.keyEnd(); ++it)
        ids.insert(*it);
    QList<qint64> changedIds;
    for (const qint64 id : std::as_const(ids)) {
        if (before.value(id) != m_checks.value(id))
            changedIds.push_back(id);
    }
    std::sort(changedIds.begin(), changedIds.end());
    for (const qint64 id : std::as_const(changedIds))
        Q_EMIT changed(id);
}

void ChecksStore::load()
{
    // Taken before the read: a change made meanwhile then shows as a new stamp.
    m_stamp = stampOf(m_path);
    QFile file(m_path);
    if (!file.exists())
        return;
    // A pipe would hold the window until something writes to it, a device could feed it
    // without end: only a plain file (or a link to one) is read.
    if (!QFileInfo(m_path).isFile()) {
        m_loadError = u"it is not a plain file"_s;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = file.errorString();
        return;
    }
    if (file.size() > maxFileBytes) {
        m_loadError = u"the file is larger than %1 bytes"_s.arg(maxFileBytes);
        return;
    }
    const QByteArray content = file.readAll();
    const Json root = Json::parse(content.begin(), content.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("links") ||
        !root["links"].is_object()) {
        m_loadError = u"the file is not a checks file"_s;
        return;
    }
    for (const auto& [key, value] : root["links"].items()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(key).toLongLong(&ok);
        if (!ok)
            continue;
        auto read = fromJson(value, SecretValues::Reference);
        // One link's broken entry does not cost the others theirs.
        if (auto* c = std::get_if<LinkChecks>(&read); c && !c->isEmpty())
            m_checks.insert(id, std::move(*c));
    }
}

QString ChecksStore::write(const QHash<qint64, LinkChecks>& all) const
{
    if (!m_loadError.isEmpty() && QFile::exists(m_path)) {
        // What could not be read is kept for the user, not overwritten.
        const QString aside = m_path + u".unreadable"_s;
        QFile::remove(aside);
        QFile::rename(m_path, aside);
    }
    QList<qint64> ids = all.keys();
    std::sort(ids.begin(), ids.end());
    Json links = Json::object();
    for (const qint64 id : ids)
        links[std::to_string(id)] = toJson(all.value(id), SecretValues::Reference);
    Json root = Json::object();
    root["version"] = fileVersion;
    root["links"] = std::move(links);
    const std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return u"cannot make the folder %1"_s.arg(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return {};
}

QString ChecksStore::set(qint64 id, LinkChecks checks)
{
    reload();
    for (HeaderSetting& h : checks.headers) {
        if (h.secret)
            h.value.clear();
    }
    QHash<qint64, LinkChecks> next = m_checks;
    if (checks.isEmpty())
        next.remove(id);
    else
        next.insert(id, checks);
    if (next == m_checks)
        return {};
    if (QString error = write(next); !error.isEmpty())
        return error;
    m_loadError.clear();
    m_checks = std::move(next);
    m_stamp = stampOf(m_path);
    watchFolder();
    Q_EMIT changed(id);
    return {};
}

void ChecksStore::remove(qint64 id)
{
    reload();
    const auto found = m_checks.constFind(id);
    if (found == m_checks.cend())
        return;
    QHash<qint64, LinkChecks> next = m_checks;
    const LinkChecks gone = next.take(id);
    // A deleted link's checks that cannot be written away would come back with a new link of
    // the same id; the file is written again at the next change, so drop them here at least.
    write(next);
    // Not read again from the file even where the write failed: that would bring them back.
    m_stamp = stampOf(m_path);
    m_checks = std::move(next);
    Q_EMIT removed(id, gone);
    Q_EMIT changed(id);
}

} // namespace tessarly::checks
