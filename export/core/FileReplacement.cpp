// SPDX-License-Identifier: MIT
#include "FileReplacement.h"

#include "Descriptor.h"
#include "Failure.h"
#include "FileSizeLimit.h"
#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velkrand {

namespace {

// A name in a folder held open. Once the path is resolved, everything works from the folder's
// descriptor, so whatever path can be opened can be replaced, however long it is.
struct Place
{
    Descriptor folder;
    std::string name;
    int error = 0; // why the folder could not be opened
};

// The signals that end a program by default and that a user or a session sends to stop one.
constexpr int endingSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The named temporary file a signal handler removes, and the actions it hands the signal on to.
struct PendingRemoval
{
    volatile std::sig_atomic_t armed = 0;
    int folder = -1;
    char name[NAME_MAX + 1] = {};
    struct sigaction previous[std::size(endingSignals)] = {};
};
PendingRemoval pending;

extern "C" void removePendingTemporary(int signal)
{
    if (pending.armed) {
        ::unlinkat(pending.folder, pending.name, 0);
        pending.armed = 0;
    }
    // Ends the program as the signal would have: it is delivered again once this returns.
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        if (endingSignals[i] == signal)
            ::sigaction(signal, &pending.previous[i], nullptr);
    }
    ::raise(signal);
}

// A temporary file's name in the folder, removed when it goes unless the file was given its
// final name. While the name exists, a signal that ends the program would leave the file
// behind: this thread holds those signals back until the name is gone, and a handler removes
// the file should another thread of the process take one. One save at a time uses it.
class TemporaryName
{
public:
    explicit TemporaryName(int folder)
        : folder(folder)
    {
    }
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;
    ~TemporaryName()
    {
        remove();
        if (!holding)
            return;
        for (std::size_t i = 0; i < std::size(endingSignals); ++i)
            ::sigaction(endingSignals[i], &pending.previous[i], nullptr);
        // A signal that came meanwhile is acted on now, with nothing left behind.
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }

    // Before a name is made: from here on the signals wait.
    void holdSignals()
    {
        if (holding)
            return;
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : endingSignals)
            sigaddset(&ending, signal);
        ::pthread_sigmask(SIG_BLOCK, &ending, &mask);
        struct sigaction removing = {};
        removing.sa_handler = removePendingTemporary;
        removing.sa_mask = ending;
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &removing, &pending.previous[i]);
            // An ignored signal stays ignored.
            if (pending.previous[i].sa_handler == SIG_IGN)
                ::sigaction(endingSignals[i], &pending.previous[i], nullptr);
        }
        holding = true;
    }

    // The file now has this name (made with the signals held).
    void set(const std::string &made)
    {
        value = made;
        std::memcpy(pending.name, made.c_str(), made.size() + 1);
        pending.folder = folder;
        pending.armed = 1;
    }
    // The name is the file's final one now, or was never made.
    void clear()
    {
        pending.armed = 0;
        value.clear();
    }
    void remove()
    {
        if (!value.empty())
            ::unlinkat(folder, value.c_str(), 0);
        clear();
    }
    bool empty() const { return value.empty(); }
    const std::string &name() const { return value; }

private:
    int folder;
    std::string value;
    bool holding = false;
    sigset_t mask {};
};

[[noreturn]] void cannotCreate(const std::string &path, int error)
{
    throw CannotCreateFile(path, std::strerror(error));
}

[[noreturn]] void cannotWrite(const std::string &path, int error)
{
    throw Failure("Cannot write file " + path + ": " + std::strerror(error));
}

[[noreturn]] void notRegular(const std::string &path)
{
    throw Failure("Cannot write file " + path + ": it is not a regular file");
}

// Opens the folder of path, read from the folder from (a descriptor or AT_FDCWD), and keeps its
// last name; the folder is -1 when it cannot be opened. The folder is opened as "folder/.", so
// its own last name is a step on the way, as in the whole path, and a link there is followed
// as the system follows it on the way (it checks a link at the end of a path more strictly).
Place openPlace(int from, const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1) + '.';
    Place place {Descriptor(::openat(from, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                 slash == std::string::npos ? path : path.substr(slash + 1)};
    if (place.folder.get() < 0)
        place.error = errno;
    return place;
}

// The file to replace, where the path leads.
struct Target
{
    Place place;
    bool exists = false;
    struct stat status = {};
};

// How often the path is followed again when another program changed it meanwhile (another
// writer renaming its file over the target, for one): a path that changes more often than that
// while it is followed is a failure.
constexpr int resolveAttempts = 10;

// Follows path to the file it names, a link exactly when the system follows it: the system
// resolves the path first, so a link it refuses to follow (another user's link in a shared
// sticky folder such as /tmp, under fs.protected_symlinks) is refused here too. The links are
// then read one by one, each from its own folder, to find the folder and name to work in; that
// walk must end at the file the system found, or at a missing name where the system found
// none, which the save creates. Nothing when the path changed between the two.
std::optional<Target> resolveOnce(const std::string &path)
{
    const Descriptor resolved(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat found = {};
    if (resolved.get() >= 0) {
        if (::fstat(resolved.get(), &found) != 0)
            cannotCreate(path, errno);
        // Replacing a device, a fifo or a folder with a regular file is not what the user asked.
        if (!S_ISREG(found.st_mode))
            notRegular(path);
    } else if (errno != ENOENT) {
        cannotCreate(path, errno);
    }

    Place place = openPlace(AT_FDCWD, path);
    for (int depth = 0;; ++depth) {
        if (place.folder.get() < 0)
            cannotCreate(path, place.error);
        if (place.name.empty() || place.name == "." || place.name == "..")
            cannotCreate(path, EISDIR);
        struct stat status = {};
        if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                cannotCreate(path, errno);
            if (resolved.get() >= 0)
                return std::nullopt; // gone meanwhile
            return Target {std::move(place), false, {}};
        }
        if (!S_ISLNK(status.st_mode)) {
            // Anything else means the path changed meanwhile.
            if (resolved.get() < 0 || status.st_dev != found.st_dev
                || status.st_ino != found.st_ino)
                return std::nullopt;
            return Target {std::move(place), true, status};
        }
        if (depth == 40) // the system's own limit
            cannotCreate(path, ELOOP);
        // Asked again at each link, so one put there since the first answer is followed only
        // where the system would follow it; a link it lets us follow in a sticky folder cannot
        // be swapped by another user before it is read.
        const Descriptor hop(::openat(place.folder.get(), place.name.c_str(), O_PATH | O_CLOEXEC));
        if (hop.get() < 0 && errno != ENOENT)
            cannotCreate(path, errno);
        char body[PATH_MAX];
        const ssize_t length
            = ::readlinkat(place.folder.get(), place.name.c_str(), body, sizeof body);
        if (length < 0)
            cannotCreate(path, errno);
        if (length == 0 || std::size_t(length) == sizeof body)
            cannotCreate(path, length == 0 ? ENOENT : ENAMETOOLONG);
        Place next = openPlace(place.folder.get(), std::string(body, std::size_t(length)));
        place = std::move(next);
    }
}

Target resolve(const std::string &path)
{
    for (int attempt = 0; attempt < resolveAttempts; ++attempt) {
        if (std::optional<Target> target = resolveOnce(path))
            return std::move(*target);
    }
    throw CannotCreateFile(path, "the path kept changing while it was followed");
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

// Opens an unnamed file in folder for the new contents, so nothing is left behind if the program
// dies while writing. Returns -1 with errno set when the system has none: EOPNOTSUPP for a file
// system without them, EISDIR for a kernel without them, ENOENT for a system without the /proc
// links they are named through.
int openUnnamed(int folder, mode_t mode)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0 && ::access(selfLink(fd).c_str(), F_OK) == 0)
        return fd;
    if (fd >= 0) {
        ::close(fd);
        errno = ENOENT;
    }
    return -1;
}

bool lacksUnnamed(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == ENOENT;
}

// Opens a file in folder for the new contents: unnamed where the system allows, otherwise under a
// temporary name. Returns -1 with errno set when neither works.
int openTemporary(int folder, mode_t mode, TemporaryName &temporary)
{
    const int fd = openUnnamed(folder, mode);
    if (fd >= 0 || !lacksUnnamed(errno))
        return fd;
    temporary.holdSignals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName();
        const int named
            = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (named >= 0)
            temporary.set(candidate);
        if (named >= 0 || errno != EEXIST)
            return named;
    }
    return -1;
}

// Gives the unnamed file open as fd the name target in folder, or a temporary name of its own
// when target exists (a link cannot replace a file). Returns false with errno set.
bool linkUnnamed(int fd, int folder, const std::string &target, bool exists,
                 TemporaryName &temporary)
{
    const std::string self = selfLink(fd);
    if (!exists) {
        if (::linkat(AT_FDCWD, self.c_str(), folder, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST) // made by someone else meanwhile: replace it like any other
            return false;
    }
    temporary.holdSignals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary.set(candidate);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

constexpr char accessAclName[] = "system.posix_acl_access";

// The value of the extended attribute name of the file open as fd; false with errno set.
bool readAttribute(int fd, const char *name, std::string &value)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(std::size_t(size));
        const ssize_t read = ::fgetxattr(fd, name, value.data(), value.size());
        if (read >= 0) {
            value.resize(std::size_t(read));
            return true;
        }
        if (errno != ERANGE) // grown meanwhile: ask again
            return false;
    }
}

// What an existing file has that a file replacing it must have too.
struct Metadata
{
    struct stat status = {};
    bool hasAcl = false;
    std::string acl; // the access ACL, as the kernel stores it
    std::vector<std::pair<std::string, std::string>> attributes; // the user.* attributes
};

// Reads what the file in place has; false when some of it cannot be read, which a replacement
// then could not carry. Another program may have put a file of its own there since the path was
// followed (another writer's rename): that file is the one replaced, and its metadata is read.
bool readMetadata(const std::string &path, const Place &place, Metadata &metadata)
{
    // Its attributes are read through a descriptor: written-only files are opened for writing.
    Descriptor file(::openat(place.folder.get(), place.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 && errno == EACCES)
        file = Descriptor(::openat(place.folder.get(), place.name.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &metadata.status) != 0)
        return false;
    if (!S_ISREG(metadata.status.st_mode))
        notRegular(path);

    metadata.hasAcl = readAttribute(file.get(), accessAclName, metadata.acl);
    if (!metadata.hasAcl && errno != ENODATA && errno != EOPNOTSUPP)
        return false;

    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(file.get(), nullptr, 0);
        if (size < 0)
            return errno == EOPNOTSUPP;
        names.resize(std::size_t(size));
        const ssize_t listed = ::flistxattr(file.get(), names.data(), names.size());
        if (listed >= 0) {
            names.resize(std::size_t(listed));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        if (name.rfind("user.", 0) != 0)
            continue;
        std::string value;
        if (!readAttribute(file.get(), name.c_str(), value))
            return false; // the file's own user only, or gone meanwhile
        metadata.attributes.emplace_back(name, std::move(value));
    }
    return true;
}

// Gives the new file open as fd the old one's owner, group, access ACL, user attributes and mode,
// in that order (a change of owner clears the set-id bits, and setting an ACL needs the owner).
// False when any of them does not hold, and the new file must not replace the old.
bool carryMetadata(int fd, const Metadata &old)
{
    struct stat now = {};
    if (::fstat(fd, &now) != 0)
        return false;
    // Root may give any owner; anyone may give a file of their own a group they belong to.
    if ((now.st_uid != old.status.st_uid || now.st_gid != old.status.st_gid)
        && ::fchown(fd, old.status.st_uid, old.status.st_gid) != 0)
        return false;
    if (old.hasAcl) {
        if (::fsetxattr(fd, accessAclName, old.acl.data(), old.acl.size(), 0) != 0)
            return false;
    } else if (::fremovexattr(fd, accessAclName) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        return false; // one the folder's default ACL gave it
    }
    for (const auto &[name, value] : old.attributes) {
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    // With an ACL, the group bits are its mask, as in the old file.
    if ((::fstat(fd, &now) != 0 || (now.st_mode & 07777) != (old.status.st_mode & 07777))
        && ::fchmod(fd, old.status.st_mode & 07777) != 0)
        return false;
    // Some file systems take a change and keep what they had.
    return ::fstat(fd, &now) == 0 && now.st_uid == old.status.st_uid
        && now.st_gid == old.status.st_gid && (now.st_mode & 07777) == (old.status.st_mode & 07777);
}

// A folder whose entries cannot be removed or replaced (append-only or immutable) refuses the
// rename, and keeps any temporary name made in it for good.
bool keepsEveryName(int folder)
{
    struct statx status = {};
    return ::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &status) == 0
        && (status.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// Whether a refusal to make or rename a file in the folder leaves writing in place.
bool refused(int error)
{
    return error == EACCES || error == EPERM;
}

// Writes the contents over the file itself, where no other file can be made. Nothing is cut
// before the contents are known to fit: the space is reserved first, so a full disk leaves the
// old file as it was. A file system that cannot reserve space is written all the same; a write
// that fails there, or fails for another reason, has already overwritten part of the old file.
void writeInPlace(const std::string &path, const Place &place, const unsigned char *contents,
                  std::size_t size)
{
    // Neither a link nor a fifo put there since the name was checked is opened.
    const Descriptor file(::openat(place.folder.get(), place.name.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat old = {};
    if (file.get() < 0 || ::fstat(file.get(), &old) != 0)
        cannotCreate(path, errno);
    if (!S_ISREG(old.st_mode))
        notRegular(path);
    // Where no space can be reserved, a write past the size limit would fail midway.
    if (!withinFileSizeLimit(off_t(size)))
        cannotWrite(path, EFBIG);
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

// A new file in a folder that keeps every name: no temporary name can be made there, as none
// could be removed; an unnamed file is given the target's name when complete, and without one
// the target is written as it is made.
void createKeepingEveryName(const std::string &path, const Place &place,
                            const unsigned char *contents, std::size_t size)
{
    const int folder = place.folder.get();
    Descriptor file(openUnnamed(folder, 0666));
    const bool unnamed = file.get() >= 0;
    if (!unnamed && !lacksUnnamed(errno))
        cannotCreate(path, errno);
    if (!unnamed)
        file = Descriptor(
            ::openat(folder, place.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0)
        cannotCreate(path, errno);
    if (!writeAll(file.get(), contents, size) || (::fsync(file.get()) != 0 && errno != EINVAL))
        cannotWrite(path, errno);
    if (unnamed
        && ::linkat(AT_FDCWD, selfLink(file.get()).c_str(), folder, place.name.c_str(),
                    AT_SYMLINK_FOLLOW)
            != 0)
        cannotCreate(path, errno);
}

// The name the nth file made from stem and extension gets: "shot.jpg", "shot-2.jpg"...
std::string numberedName(const std::string &stem, const std::string &extension, int number)
{
    return number == 1 ? stem + extension : stem + '-' + std::to_string(number) + extension;
}

constexpr int mostNumberedNames = 100000;

} // namespace

std::string createNewFile(const std::string &folder, const std::string &stem,
                          const std::string &extension, const unsigned char *contents,
                          std::size_t size)
{
    const FileSizeSignalIgnored sizeLimitTold;
    const std::string shownFolder = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    const std::string first = shownFolder + numberedName(stem, extension, 1);
    const Descriptor place(
        ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (place.get() < 0)
        cannotCreate(first, errno);

    // Complete before it has a name, where the system allows: a name is then only ever taken by
    // a whole file, and one taken meanwhile by another program is left to it.
    Descriptor file(openUnnamed(place.get(), 0666));
    if (file.get() >= 0) {
        if (!writeAll(file.get(), contents, size) || (::fsync(file.get()) != 0 && errno != EINVAL))
            cannotWrite(first, errno);
        const std::string self = selfLink(file.get());
        for (int number = 1; number <= mostNumberedNames; ++number) {
            const std::string name = numberedName(stem, extension, number);
            if (::linkat(AT_FDCWD, self.c_str(), place.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return shownFolder + name;
            if (errno != EEXIST)
                cannotCreate(shownFolder + name, errno);
        }
        cannotCreate(first, EEXIST);
    }
    if (!lacksUnnamed(errno))
        cannotCreate(first, errno);

    // Made under its name and written there: removed again on a failure, or on a signal that
    // ends the program meanwhile, unless the folder keeps every name.
    TemporaryName incomplete(place.get());
    const bool removable = !keepsEveryName(place.get());
    if (removable)
        incomplete.holdSignals();
    for (int number = 1; number <= mostNumberedNames; ++number) {
        const std::string name = numberedName(stem, extension, number);
        file = Descriptor(
            ::openat(place.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.get() < 0 && errno == EEXIST)
            continue;
        if (file.get() < 0)
            cannotCreate(shownFolder + name, errno);
        if (removable)
            incomplete.set(name);
        if (!writeAll(file.get(), contents, size) || (::fsync(file.get()) != 0 && errno != EINVAL))
            cannotWrite(shownFolder + name, errno);
        incomplete.clear();
        return shownFolder + name;
    }
    cannotCreate(first, EEXIST);
}

void replaceFile(const std::string &path, const unsigned char *contents, std::size_t size)
{
    const FileSizeSignalIgnored sizeLimitTold;
    Target target = resolve(path);
    const int folder = target.place.folder.get();
    const std::string &name = target.place.name;
    if (target.exists && ::faccessat(folder, name.c_str(), W_OK, 0) != 0)
        cannotCreate(path, errno);

    // The old file is replaced by rename only where the new one can have all the old one had,
    // and the folder lets its name be replaced; otherwise it is written in place, as no other way
    // keeps it.
    const bool keepsNames = keepsEveryName(folder);
    Metadata old;
    if (target.exists && (keepsNames || !readMetadata(path, target.place, old))) {
        writeInPlace(path, target.place, contents, size);
        return;
    }
    if (keepsNames) {
        createKeepingEveryName(path, target.place, contents, size);
        return;
    }

    // Private until it has the old file's owner and mode; a new file gets the umask's.
    TemporaryName temporary(folder);
    Descriptor file(openTemporary(folder, target.exists ? 0600 : 0666, temporary));
    if (file.get() < 0) {
        // No file can be made in the folder, but the old one may be written.
        if (!target.exists || !refused(errno))
            cannotCreate(path, errno);
        writeInPlace(path, target.place, contents, size);
        return;
    }
    if (target.exists && !carryMetadata(file.get(), old)) {
        file = Descriptor();
        temporary.remove();
        writeInPlace(path, target.place, contents, size);
        return;
    }

    if (!writeAll(file.get(), contents, size))
        cannotWrite(path, errno);
    // A write error the system delays shows here. EINVAL: a file that cannot be synced.
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        cannotWrite(path, errno);
    // Once synced, closing has nothing left to report.

    if (temporary.empty() && !linkUnnamed(file.get(), folder, name, target.exists, temporary)) {
        if (!target.exists || !refused(errno))
            cannotCreate(path, errno);
        writeInPlace(path, target.place, contents, size);
        return;
    }
    // Linked straight to a new target, or renamed over the old one, which readers see either
    // whole or replaced whole. Another name of the old file (a hard link) keeps the old contents.
    if (!temporary.empty()) {
        if (::renameat(folder, temporary.name().c_str(), folder, name.c_str()) != 0) {
            const int error = errno;
            temporary.remove();
            // The folder refuses the rename (another user's file in a sticky folder).
            if (!target.exists || !refused(error))
                cannotCreate(path, error);
            writeInPlace(path, target.place, contents, size);
            return;
        }
        temporary.clear();
    }
}

} // namespace velkrand
