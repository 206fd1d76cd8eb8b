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

// Removes a temporary file unless it was given its final name.
class Discard
{
public:
    explicit Discard(std::string &name) : name(name) { }
    Discard(const Discard &) = delete;
    Discard &operator=(const Discard &) = delete;
    ~Discard()
    {
        if (!name.empty())
            ::unlink(name.c_str());
    }

private:
    std::string &name;
};

[[noreturn]] void cannotCreate(const std::string &path)
{
    throw Failure("Cannot create file " + path);
}

[[noreturn]] void cannotWrite(const std::string &path, int error)
{
    throw Failure("Cannot write file " + path + ": " + std::strerror(error));
}

// The folder part of path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isLink(const std::string &path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The file a chain of links ends at, each resolved from its own folder; a link to nothing ends
// at the name it gives, so that file is created. A loop cannot be saved to.
std::string followLinks(const std::string &path)
{
    std::string file = path;
    for (int depth = 0; isLink(file); ++depth) {
        if (depth == 40) // the system's own limit
            cannotCreate(path);
        char target[PATH_MAX];
        const ssize_t length = ::readlink(file.c_str(), target, sizeof target);
        if (length <= 0 || std::size_t(length) == sizeof target)
            cannotCreate(path);
        const std::string next(target, std::size_t(length));
        if (next.front() == '/') {
            file = next;
        } else {
            file = folderOf(file);
            file += '/';
            file += next;
        }
    }
    return file;
}

// A fresh name in folder. It is short, so it fits beside a target of the longest name the file
// system takes, and hidden.
std::string temporaryName(const std::string &folder)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder + "/.velkrand-";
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
int openTemporary(const std::string &folder, mode_t mode, std::string &name)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // It is named later through its /proc link, which a system without /proc lacks.
    if (fd >= 0 && ::access(selfLink(fd).c_str(), F_OK) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel without them.
    else if (errno != EOPNOTSUPP && errno != EISDIR)
        return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName(folder);
        const int named
            = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

// Gives the unnamed file open as fd the name target, or a temporary name of its own when target
// exists (a link cannot replace a file). Returns false with errno set.
bool linkUnnamed(
    int fd, const std::string &folder, const std::string &target, bool exists, std::string &name)
{
    const std::string self = selfLink(fd);
    if (!exists) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
            == 0)
            return true;
        if (errno != EEXIST) // made by someone else meanwhile: replace it like any other
            return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName(folder);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW)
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

void replaceFile(const std::string &path, const unsigned char *contents, std::size_t size)
{
    // stat follows links, so a link to a device is refused like the device: replacing either
    // with a regular file is not what the user asked for.
    struct stat chosen
    {
    };
    if (::stat(path.c_str(), &chosen) == 0 && !S_ISREG(chosen.st_mode))
        throw Failure("Cannot write file " + path + ": it is not a regular file");

    const std::string target = followLinks(path);
    struct stat old
    {
    };
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && ::access(target.c_str(), W_OK) != 0)
        cannotCreate(path);
    const std::string folder = folderOf(target);

    // Private until it has the old file's permission bits; a new file gets the umask's.
    std::string name; // the temporary file's while it has one
    Descriptor file(openTemporary(folder, exists ? 0600 : 0666, name));
    const Discard discard(name);
    bool inPlace = false;
    if (file.get() < 0) {
        // No file can be made in the folder, but the old one may be written: then in place, as no
        // other way exists.
        if (!exists || errno != EACCES)
            cannotCreate(path);
        file = Descriptor(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (file.get() < 0)
            cannotCreate(path);
        inPlace = true;
    } else if (exists) {
        // The owner becomes the saving user; what can be kept of the old file is its mode.
        ::fchmod(file.get(), old.st_mode & 0777);
    }

    if (!writeAll(file.get(), contents, size))
        cannotWrite(path, errno);
    // A write error the system delays shows here. EINVAL: a file that cannot be synced.
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        cannotWrite(path, errno);
    // Once synced, closing has nothing left to report.
    if (inPlace)
        return;

    if (name.empty() && !linkUnnamed(file.get(), folder, target, exists, name))
        cannotCreate(path);
    // Linked straight to a new target, or renamed over the old one, which readers see either
    // whole or replaced whole.
    if (!name.empty()) {
        if (::rename(name.c_str(), target.c_str()) != 0)
            cannotCreate(path);
        name.clear();
    }
}

} // namespace velkrand
