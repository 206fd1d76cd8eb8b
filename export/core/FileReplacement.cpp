// SPDX-License-Identifier: MIT
#include "FileReplacement.h"

#include "Failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkrand {

namespace {

// Owns one open file descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : fd(fd)
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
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

// A name in a folder held open. Once the path is resolved, everything works from the folder's
// descriptor, so whatever path can be opened can be replaced, however long it is.
struct Place
{
    Descriptor folder;
    std::string name;
};

// Removes a temporary file unless it was given its final name.
class Discard
{
public:
    Discard(int folder, std::string &name)
        : folder(folder)
        , name(name)
    {
    }
    Discard(const Discard &) = delete;
    Discard &operator=(const Discard &) = delete;
    ~Discard()
    {
        if (!name.empty())
            ::unlinkat(folder, name.c_str(), 0);
    }

private:
    int folder;
    std::string &name;
};

[[noreturn]] void cannotCreate(const std::string &path)
{
    throw Failure("Cannot create file " + path);
}

[[noreturn]] void cannotCreate(const std::string &path, int error)
{
    throw Failure("Cannot create file " + path + ": " + std::strerror(error));
}

[[noreturn]] void cannotWrite(const std::string &path, int error)
{
    throw Failure("Cannot write file " + path + ": " + std::strerror(error));
}

// Opens the folder of path, read from the folder from (a descriptor or AT_FDCWD), and keeps its
// last name; the folder is -1 when it cannot be opened. The folder is opened as "folder/.", so
// its own last name is a step on the way, as in the whole path, and a link there is followed
// as the system follows it on the way (it checks a link at the end of a path more strictly).
Place openPlace(int from, const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {Descriptor(::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), path};
    const std::string folder = path.substr(0, slash + 1) + '.';
    return {Descriptor(::openat(from, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        path.substr(slash + 1)};
}

bool isLink(const Place &place)
{
    struct stat status
    {
    };
    return place.folder.get() >= 0
        && ::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(status.st_mode);
}

// The file to replace, where the path leads.
struct Target
{
    Place place;
    bool exists = false;
    struct stat status
    {
    };
};

// Follows path to the file it names, a link exactly when the system follows it: the system
// resolves the path first, so a link it refuses to follow (another user's link in a shared
// sticky folder such as /tmp, under fs.protected_symlinks) is refused here too. The links are
// then read one by one, each from its own folder, to find the folder and name to work in; that
// walk must end at the file the system found, or at a missing name where the system found
// none, which the save creates.
Target resolve(const std::string &path)
{
    const Descriptor resolved(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat found
    {
    };
    if (resolved.get() >= 0) {
        if (::fstat(resolved.get(), &found) != 0)
            cannotCreate(path);
        // Replacing a device, a fifo or a folder with a regular file is not what the user asked.
        if (!S_ISREG(found.st_mode))
            throw Failure("Cannot write file " + path + ": it is not a regular file");
    } else if (errno != ENOENT) {
        const int error = errno;
        if (error == EACCES && isLink(openPlace(AT_FDCWD, path)))
            cannotCreate(path, error); // a link the system will not follow
        cannotCreate(path);
    }

    Place place = openPlace(AT_FDCWD, path);
    for (int depth = 0;; ++depth) {
        if (place.folder.get() < 0 || place.name.empty() || place.name == "." || place.name == "..")
            cannotCreate(path);
        struct stat status
        {
        };
        if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || resolved.get() >= 0)
                cannotCreate(path);
            return {std::move(place), false, {}};
        }
        if (!S_ISLNK(status.st_mode)) {
            // Anything else means the path changed meanwhile.
            if (resolved.get() < 0 || status.st_dev != found.st_dev
                || status.st_ino != found.st_ino)
                cannotCreate(path);
            return {std::move(place), true, status};
        }
        if (depth == 40) // the system's own limit
            cannotCreate(path);
        // Asked again at each link, so one put there since the first answer is followed only
        // where the system would follow it; a link it lets us follow in a sticky folder cannot
        // be swapped by another user before it is read.
        const Descriptor hop(::openat(place.folder.get(), place.name.c_str(), O_PATH | O_CLOEXEC));
        const int refusal = hop.get() < 0 ? errno : 0;
        if (refusal == EACCES)
            cannotCreate(path, refusal);
        if (refusal != 0 && refusal != ENOENT)
            cannotCreate(path);
        char body[PATH_MAX];
        const ssize_t length
            = ::readlinkat(place.folder.get(), place.name.c_str(), body, sizeof body);
        if (length <= 0 || std::size_t(length) == sizeof body)
            cannotCreate(path);
        Place next = openPlace(place.folder.get(), std::string(body, std::size_t(length)));
        place = std::move(next);
    }
}

// A fresh name for a file in the target's folder. It is short, so it fits beside a target of
// the longest name the file system takes, and hidden.
std::string temporaryName()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".velkrand-";
    for (int i = 0; i < 8; ++i)
        name += letters[arc4random_uniform(sizeof letters - 1)];
    return name;
}

// The link in /proc through which an unnamed file open as fd can be given a name.
std::string selfLink(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens a file in folder for the new contents. Where the system allows, the file has no name
// until it is complete, so nothing is left behind if the program dies while writing; otherwise
// name is set to the one it was made under. Returns -1 with errno set when neither works.
int openTemporary(int folder, mode_t mode, std::string &name)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // It is named later through its /proc link, which a system without /proc lacks.
    if (fd >= 0 && ::access(selfLink(fd).c_str(), F_OK) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without them.
    else if (errno != EOPNOTSUPP && errno != EISDIR)
        return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName();
        const int named
            = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (named >= 0)
            name = candidate;
        if (named >= 0 || errno != EEXIST)
            return named;
    }
    return -1;
}

bool writeAll(int fd, const unsigned char *next, std::size_t left)
{
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        next += written;
        left -= std::size_t(written);
    }
    return true;
}

// Gives the unnamed file open as fd the name target in folder, or a temporary name of its own
// when target exists (a link cannot replace a file). Returns false with errno set.
bool linkUnnamed(int fd, int folder, const std::string &target, bool exists, std::string &name)
{
    const std::string self = selfLink(fd);
    if (!exists) {
        if (::linkat(AT_FDCWD, self.c_str(), folder, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) // made by someone else meanwhile: replace it like any other
            return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The new file takes the old one's owner and group where the process may give them (root may;
// anyone may give a file of their own a group they belong to), then its permission bits.
void keepOwnerAndMode(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
        // The group is not one of ours: the file keeps the saving user's.
    }
    ::fchmod(fd, old.st_mode & 0777);
}

// Writes the contents over the file itself, where no other file can be made. Nothing is cut
// before the contents are known to fit: the space is reserved first, so a full disk leaves the
// old file as it was. A file system that cannot reserve space is written all the same; a write
// that fails there, or fails for another reason, has already overwritten part of the old file.
void writeInPlace(
    const std::string &path, const Place &place, const unsigned char *contents, std::size_t size)
{
    // Neither a link nor a fifo put there since the name was checked is opened.
    const Descriptor file(::openat(
        place.folder.get(), place.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat old
    {
    };
    if (file.get() < 0 || ::fstat(file.get(), &old) != 0 || !S_ISREG(old.st_mode))
        cannotCreate(path);
    if (size > 0 && ::fallocate(file.get(), 0, 0, off_t(size)) != 0) {
        const int error = errno;
        if (error != EOPNOTSUPP && error != ENOSYS) {
            // A reservation that failed partway may have made the file longer.
            if (::ftruncate(file.get(), old.st_size) != 0) {
                // Then the old contents stay, followed by zeros.
            }
            cannotWrite(path, error);
        }
    }
    if (!writeAll(file.get(), contents, size) || ::ftruncate(file.get(), off_t(size)) != 0
        || (::fsync(file.get()) != 0 && errno != EINVAL)) {
        const int error = errno;
        throw Failure("Cannot write file " + path + ": " + std::strerror(error)
            + ". Its old contents may be lost");
    }
}

} // namespace

void replaceFile(const std::string &path, const unsigned char *contents, std::size_t size)
{
    Target target = resolve(path);
    const int folder = target.place.folder.get();
    const std::string &name = target.place.name;
    if (target.exists && ::faccessat(folder, name.c_str(), W_OK, 0) != 0)
        cannotCreate(path);

    // Private until it has the old file's owner and mode; a new file gets the umask's.
    std::string temporary; // the temporary file's name while it has one
    const Descriptor file(openTemporary(folder, target.exists ? 0600 : 0666, temporary));
    const Discard discard(folder, temporary);
    if (file.get() < 0) {
        // No file can be made in the folder, but the old one may be written: then in place, as no
        // other way exists.
        if (!target.exists || errno != EACCES)
            cannotCreate(path);
        writeInPlace(path, target.place, contents, size);
        return;
    }
    if (target.exists)
        keepOwnerAndMode(file.get(), target.status);

    if (!writeAll(file.get(), contents, size))
        cannotWrite(path, errno);
    // A write error the system delays shows here. EINVAL: a file that cannot be synced.
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        cannotWrite(path, errno);
    // Once synced, closing has nothing left to report.

    if (temporary.empty() && !linkUnnamed(file.get(), folder, name, target.exists, temporary))
        cannotCreate(path);
    // Linked straight to a new target, or renamed over the old one, which readers see either
    // whole or replaced whole. Another name of the old file (a hard link) keeps the old contents.
    if (!temporary.empty()) {
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
            cannotCreate(path);
        temporary.clear();
    }
}

} // namespace velkrand
