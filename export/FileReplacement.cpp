// SPDX-License-Identifier: MIT
#include "FileReplacement.h"

#include "platform/Failure.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velkrand {

namespace {

[[noreturn]] void cannotWrite(QSaveFile &file, const QString &path, const QString &reason)
{
    file.cancelWriting();
    throw Failure(QStringLiteral("Cannot write file %1: %2").arg(path, reason));
}

} // namespace

void replaceFile(const QString &path, QByteArrayView contents)
{
    // QFileInfo follows links, so a link to a device is refused like the device: replacing either
    // with a regular file is not what the user asked for.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        throw Failure(QStringLiteral("Cannot write file %1: it is not a regular file").arg(path));

    QSaveFile file(path);
    // In place only over an existing file, and QSaveFile does it only when it may not create its
    // temporary file there: a writable file in a read-only folder.
    file.setDirectWriteFallback(target.exists());
    // Unbuffered: every byte reaches the system in write(), where a failure has a reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Failure(QStringLiteral("Cannot create file %1").arg(path));

    // QSaveFile reports a short write (a full disk) as success, and commit() would then put the
    // cut-off file in place. Write the rest until the system says why it cannot.
    const char *next = contents.data();
    qint64 left = contents.size();
    while (left > 0) {
        const qint64 written = file.write(next, left);
        if (written <= 0)
            cannotWrite(file, path, file.errorString());
        next += written;
        left -= written;
    }
    if (!file.flush() || file.error() != QFileDevice::NoError)
        cannotWrite(file, path, file.errorString());
    // commit() syncs too but ignores a failure, which is where a delayed write error shows.
    if (::fsync(file.handle()) != 0 && errno != EINVAL)
        cannotWrite(file, path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit())
        throw Failure(QStringLiteral("Cannot write file %1: %2").arg(path, file.errorString()));
}

} // namespace velkrand
