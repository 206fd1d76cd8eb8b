// SPDX-License-Identifier: MIT
#include "PortalPictureFolder.h"

#include "Descriptor.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkrand {

namespace {

// Compares seconds first, then nanoseconds when the seconds are equal, so an equal stamp counts as
// not before. With since at 100.500, both 100.500 and 101.000 pass, but 100.499 fails.
bool notBefore(const statx_timestamp &stamp, const timespec &since)
{
    return stamp.tv_sec > since.tv_sec
        || (stamp.tv_sec == since.tv_sec && stamp.tv_nsec >= std::uint32_t(since.tv_nsec));
}

} // namespace

PortalPictureFolder::PortalPictureFolder(const QString &folder)
{
    // The coarse clock is the one the kernel stamps files with: a file made after this reading
    // never has an earlier stamp.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &since);
    // The folder is opened once and listed through that descriptor, so the device and inode noted
    // belong to the very folder the names came from.
    const int fd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status = {};
    // On success fdopendir takes over fd and closedir closes it; on failure fd is closed here.
    DIR *entries = ::fstat(fd, &status) == 0 ? ::fdopendir(fd) : nullptr;
    if (!entries) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(entries))
        names.insert(entry->d_name);
    ::closedir(entries);
    device = status.st_dev;
    inode = status.st_ino;
    listed = true;
}

bool PortalPictureFolder::removeIfNew(const QString &path) const
{
    if (!listed)
        return false;
    const QFileInfo file(path);
    const QByteArray name = QFile::encodeName(file.fileName());
    // A name present before the request is the user's and is never removed, even if its file was
    // replaced since.
    if (name.isEmpty() || names.contains(name.toStdString()))
        return false;
    // The folder is held open, so the name checked is the name removed.
    const Descriptor folder(::open(QFile::encodeName(file.absolutePath()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status = {};
    // The folder opened now must be the listed one by device and inode, not merely the same path.
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0 || status.st_dev != device
        || status.st_ino != inode)
        return false;
    struct statx found = {};
    // With AT_SYMLINK_NOFOLLOW a symlink reports its own type, so it fails the regular-file check
    // below.
    if (::statx(folder.get(), name.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_NLINK | STATX_UID | STATX_BTIME | STATX_CTIME, &found)
        != 0)
        return false;
    // Birth time is used only when the file system reports it; otherwise change time stands in.
    const bool born = (found.stx_mask & STATX_BTIME) != 0;
    if (!S_ISREG(found.stx_mode) || found.stx_nlink != 1 || found.stx_uid != ::getuid()
        || !notBefore(born ? found.stx_btime : found.stx_ctime, since))
        return false;
    return ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

} // namespace velkrand
