// SPDX-License-Identifier: MIT
#include "FileReplacement.h"

#include "platform/Failure.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkrand {

namespace {

// Owns one open file descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) { }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }

private:
    int fd;
};

[[noreturn]] void cannotCreate(const QString &path)
{
    throw Failure(QStringLiteral("Cannot create file %1").arg(path));
}

[[noreturn]] void cannotWrite(const QString &path, int error)
{
    throw Failure(QStringLiteral("Cannot write file %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// The file a chain of links ends at, each resolved from its own folder; a link to nothing ends
// at the name it gives, so that file is created. A loop cannot be saved to.
QString followLinks(const QString &path)
{
    QFileInfo file(path);
    for (int depth = 0; file.isSymLink(); ++depth) {
        if (depth == 40) // the system's own limit
            cannotCreate(path);
        file.setFile(file.symLinkTarget());
    }
    return file.filePath();
}

// A fresh name in folder. It is short, so it fits beside a target of the longest name the file
// system takes, and hidden.
QByteArray temporaryName(const QByteArray &folder)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = folder + "/.velkrand-";
    for (int i = 0; i < 8; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return name;
}

// The link in /proc through which an unnamed file open as fd can be given a name.
QByteArray selfLink(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Opens a file in folder for the new contents. Where the system allows, the file has no name
// until it is complete, so nothing is left behind if the program dies while writing; otherwise
// name is set to the one it was made under. Returns -1 with errno set when neither works.
int openTemporary(const QByteArray &folder, mode_t mode, QByteArray &name)
{
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // It is named later through its /proc link, which a system without /proc lacks.
    if (fd >= 0 && ::access(selfLink(fd).constData(), F_OK) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without them.
    else if (errno != EOPNOTSUPP && errno != EISDIR)
        return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName(folder);
        const int named
            = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (named >= 0)
            name = candidate;
        if (named >= 0 || errno != EEXIST)
            return named;
    }
    return -1;
}

bool writeAll(int fd, QByteArrayView contents)
{
    const char *next = contents.data();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

// Gives the unnamed file open as fd the name target, or a temporary name of its own when target
// exists (a link cannot replace a file). Returns false with errno set.
bool linkUnnamed(
    int fd, const QByteArray &folder, const QByteArray &target, bool exists, QByteArray &name)
{
    const QByteArray self = selfLink(fd);
    if (!exists) {
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        if (errno != EEXIST) // made by someone else meanwhile: replace it like any other
            return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName(folder);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, candidate.constData(), AT_SYMLINK_FOLLOW)
            == 0) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace

void replaceFile(const QString &path, QByteArrayView contents)
{
    // QFileInfo follows links, so a link to a device is refused like the device: replacing either
    // with a regular file is not what the user asked for.
    const QFileInfo chosen(path);
    if (chosen.exists() && !chosen.isFile())
        throw Failure(QStringLiteral("Cannot write file %1: it is not a regular file").arg(path));

    const QString targetPath = followLinks(path);
    const QByteArray target = QFile::encodeName(targetPath);
    struct stat old
    {
    };
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && !QFileInfo(targetPath).isWritable())
        cannotCreate(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(targetPath).absolutePath());

    // Private until it has the old file's permission bits; a new file gets the umask's.
    QByteArray name; // the temporary file's while it has one
    Descriptor file(openTemporary(folder, exists ? 0600 : 0666, name));
    const auto discard = qScopeGuard([&] {
        if (!name.isEmpty())
            ::unlink(name.constData());
    });
    bool inPlace = false;
    if (file.get() < 0) {
        // No file can be made in the folder, but the old one may be written: then in place, as no
        // other way exists.
        if (!exists || errno != EACCES)
            cannotCreate(path);
        file = Descriptor(::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (file.get() < 0)
            cannotCreate(path);
        inPlace = true;
    } else if (exists) {
        // The owner becomes the saving user; what can be kept of the old file is its mode.
        ::fchmod(file.get(), old.st_mode & 0777);
    }

    if (!writeAll(file.get(), contents))
        cannotWrite(path, errno);
    // A write error the system delays shows here. EINVAL: a file that cannot be synced.
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        cannotWrite(path, errno);
    // Once synced, closing has nothing left to report.
    if (inPlace)
        return;

    if (name.isEmpty() && !linkUnnamed(file.get(), folder, target, exists, name))
        cannotCreate(path);
    // Linked straight to a new target, or renamed over the old one, which readers see either
    // whole or replaced whole.
    if (!name.isEmpty()) {
        if (::rename(name.constData(), target.constData()) != 0)
            cannotCreate(path);
        name.clear();
    }
}

} // namespace velkrand
