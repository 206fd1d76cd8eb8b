// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QList>

#include <sys/types.h>

namespace velkrand::test {

// A System V shared-memory segment as the kernel lists it (what ipcs -m shows).
struct SharedSegment
{
    int id = 0;
    unsigned mode = 0; // permission bits, plus 01000 once marked for removal
    qint64 size = 0;
    int attachments = 0;
};

// The segments that process creator made and that still exist.
inline QList<SharedSegment> segmentsCreatedBy(pid_t creator)
{
    QList<SharedSegment> found;
    QFile table(QStringLiteral("/proc/sysvipc/shm"));
    if (!table.open(QIODevice::ReadOnly))
        return found;
    table.readLine(); // column names
    while (!table.atEnd()) {
        // key shmid perms size cpid lpid nattch ...
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 7 || fields.at(4).toInt() != creator)
            continue;
        found.append({fields.at(1).toInt(), fields.at(2).toUInt(nullptr, 8),
                      fields.at(3).toLongLong(), fields.at(6).toInt()});
    }
    return found;
}

} // namespace velkrand::test
