#pragma once

// The memory figures of the benchmarks, from Linux's /proc/self files.

#include <QByteArray>
#include <QFile>
#include <QString>

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in KiB; -1 when it cannot be read.
inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets the peak resident size (VmHWM) start again from the present one (Linux 4.0 and later).
inline bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
