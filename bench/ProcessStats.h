#pragma once

// What the benchmarks read about their own process (Linux: /proc/self/status).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

namespace tessarly::bench {

/// A memory figure of this process in KiB ("VmRSS:" now, "VmHWM:" its peak), or -1.
inline long statusKiB(const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

/// The same in MB (MiB), or -1.
inline double statusMb(const char* field = "VmRSS:")
{
    const long kib = statusKiB(field);
    return kib < 0 ? -1 : double(kib) / 1024.0;
}

} // namespace tessarly::bench
