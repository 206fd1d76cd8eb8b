// SPDX-License-Identifier: MIT
#include "ImageMount.h"

#include "Processes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace velkrand::test {

ImageMount::ImageMount(const QString &type, const QString &folder, const QString &image)
    : folder(folder)
{
    if (type == QLatin1String("tmpfs")) {
        mounted = runs("mount", {"-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", folder});
        return;
    }
    const QString maker = QStringLiteral("mkfs.") + type;
    if (QStandardPaths::findExecutable(maker, {"/usr/sbin", "/sbin"}).isEmpty()) {
        problem = maker + QStringLiteral(" is not installed");
        return;
    }
    QFile file(image);
    // Room for a large picture; xfs takes no less than 300 MB, btrfs 110 MB. The image is sparse.
    const qint64 size = type == "xfs" ? 320 << 20 : type == "btrfs" ? 128 << 20 : 64 << 20;
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return;
    file.close();
    // btrfs with nodes of 4 KiB: what a quota holds back for a new file is then small beside a
    // picture.
    const QStringList options = type == "exfat" ? QStringList()
        : type == "xfs"                         ? QStringList {"-q", "-f"}
        : type == "btrfs"                       ? QStringList {"-q", "-f", "-n", "4096"}
                                                : QStringList {"-q", "-F"};
    if (!runs(maker, QStringList(options) << image))
        return;
    if (type != QLatin1String("exfat")) {
        mounted = runs("mount", {"-o", "loop", image, folder}); // the loop goes with it
        return;
    }
    QProcess attach;
    attach.start("losetup", {"--find", "--show", image});
    if (!attach.waitForFinished() || attach.exitCode() != 0)
        return;
    loop = QString::fromLatin1(attach.readAllStandardOutput().trimmed());
    mounted = runs("mount.exfat-fuse", {loop, folder});
    if (!mounted)
        problem = QStringLiteral("exFAT through FUSE cannot be mounted");
}

ImageMount::~ImageMount()
{
    if (mounted)
        runs("umount", {folder});
    if (!loop.isEmpty())
        runs("losetup", {"--detach", loop});
}

} // namespace velkrand::test
