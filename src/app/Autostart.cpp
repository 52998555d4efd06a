#include "app/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tessarly {

namespace {

const QString entryName = u"app.tessarly.Tessarly.desktop"_s;
#ifdef Q_OS_WIN
const QString runKey = u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
const QString runValue = u"Tessarly"_s;
#endif

/// The installed desktop entry, built into the program so the copy matches it.
QString installedEntry()
{
    QFile file(u":/packaging/app.tessarly.Tessarly.desktop"_s);
    if (file.open(QIODevice::ReadOnly))
        return QString::fromUtf8(file.readAll());
    return u"[Desktop Entry]\nType=Application\nName=Tessarly\nExec=tessarly\n"_s;
}

/// The key of a desktop entry line ("Exec" of "Exec = tessarly"), or nothing.
QString keyOf(const QString& line)
{
    const qsizetype equals = line.indexOf(u'=');
    return equals < 0 ? QString() : line.left(equals).trimmed();
}

#ifndef Q_OS_WIN
QString entryPath()
{
    // XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/autostart/"_s + entryName;
}
#endif

} // namespace

Autostart::Autostart(QString binary) : m_binary(std::move(binary))
{
    if (m_binary.isEmpty())
        m_binary = QCoreApplication::applicationFilePath();
}

bool Autostart::isSupported()
{
#if defined(Q_OS_WIN) || (defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN))
    return true;
#else
    return false;
#endif
}

QString Autostart::location() const
{
#ifdef Q_OS_WIN
    return runKey + u'\\' + runValue;
#else
    return entryPath();
#endif
}

bool Autostart::isEnabled() const
{
    if (!isSupported())
        return false;
#ifdef Q_OS_WIN
    return QSettings(runKey, QSettings::NativeFormat).contains(runValue);
#else
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A desktop's startup settings may switch an entry off by hiding it instead of deleting.
    const QString text = QString::fromUtf8(file.read(256 * 1024));
    for (const QString& line : text.split(u'\n')) {
        if (keyOf(line) == u"Hidden" && line.section(u'=', 1).trimmed() == u"true")
            return false;
    }
    return true;
#endif
}

bool Autostart::setEnabled(bool enabled)
{
    m_error.clear();
    if (!isSupported()) {
        m_error = u"Starting at login is not available on this system"_s;
        return false;
    }
#ifdef Q_OS_WIN
    QSettings run(runKey, QSettings::NativeFormat);
    if (enabled)
        run.setValue(runValue, u"\"%1\""_s.arg(QDir::toNativeSeparators(m_binary)));
    else
        run.remove(runValue);
    run.sync();
    if (run.status() != QSettings::NoError) {
        m_error = u"Could not write %1"_s.arg(runKey);
        return false;
    }
    return true;
#else
    const QString path = entryPath();
    if (!enabled) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            m_error = u"Could not remove %1"_s.arg(path);
            return false;
        }
        return true;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_error = u"Could not create the folder %1"_s.arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(m_binary).toUtf8()) < 0 ||
        !file.commit()) {
        m_error = u"Could not write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    return true;
#endif
}

QString Autostart::quotedExecArgument(const QString& argument)
{
    // Inside double quotes, " ` $ and \ take a backslash. The value as a whole is a desktop
    // entry string, whose own escapes apply first when it is read, so every backslash is
    // doubled once more, and line breaks and tabs are written as escapes. A literal percent
    // sign is written twice (it would start a field code).
    QString quoted;
    quoted.reserve(argument.size() + 8);
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    QString value = u"\""_s;
    for (const QChar c : std::as_const(quoted)) {
        switch (c.unicode()) {
        case u'\\':
            value += u"\\\\"_s;
            break;
        case u'\n':
            value += u"\\n"_s;
            break;
        case u'\r':
            value += u"\\r"_s;
            break;
        case u'\t':
            value += u"\\t"_s;
            break;
        case u'%':
            value += u"%%"_s;
            break;
        default:
            value += c;
        }
    }
    value += u'"';
    return value;
}

QString Autostart::desktopEntry(const QString& binary)
{
    QStringList lines;
    bool inMainGroup = false;
    for (const QString& line : installedEntry().split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'['))
            inMainGroup = trimmed == u"[Desktop Entry]";
        // The installed entry finds "tessarly" on the PATH; this one runs the very binary
        // that was asked to start at login. TryExec would only repeat the PATH check.
        if (inMainGroup && keyOf(line) == u"TryExec")
            continue;
        if (inMainGroup && keyOf(line) == u"Exec")
            lines << u"Exec="_s + quotedExecArgument(binary);
        else
            lines << line;
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.join(u'\n') + u'\n';
}

} // namespace tessarly
