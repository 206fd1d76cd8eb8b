// SPDX-License-Identifier: MIT
#include "SavePlace.h"

#include "Failure.h"
#include "FileReplacement.h"
#include "FileSizeLimit.h"
#include "WriteAll.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace velkrand {

namespace {

// The dated name the command makes, sortable as text.
constexpr char datedStem[] = "Screenshot_%Y-%m-%d_%H-%M-%S";
constexpr char jpegExtension[] = ".jpg";

// The conversions of C and POSIX strftime (with glibc's %k, %l, %P, %s), which the C library
// knows everywhere; "%%" is one of them.
constexpr char fieldLetters[] = "aAbBcCdDeFgGhHIjklmMnpPrRsStTuUVwWxXyYzZ+%";

// The length of the field that starts at name[at] (a "%"): glibc's flags and a width, then an E
// or O modifier, then the conversion. 0 when it is not one.
std::size_t fieldLength(const std::string &name, std::size_t at)
{
    std::size_t end = at + 1;
    while (end < name.size() && std::strchr("_-0^#", name[end]))
        ++end;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    if (end < name.size() && (name[end] == 'E' || name[end] == 'O'))
        ++end;
    if (end >= name.size() || !std::strchr(fieldLetters, name[end]))
        return 0;
    return end + 1 - at;
}

bool hasTimeFields(const std::string &name)
{
    for (std::size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at)) {
        const std::size_t length = fieldLength(name, at);
        if (length == 0)
            return false; // refused on the command line already
        if (name[at + length - 1] != '%')
            return true;
        at += length;
    }
    return false;
}

std::string home()
{
    if (const char *set = std::getenv("HOME"); set && *set)
        return set;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    throw Failure("Cannot find the pictures folder: HOME is not set, and the user has no home");
}

// The folder user-dirs.dirs names in a line "XDG_PICTURES_DIR=\"$HOME/...\"" or "=\"/...\"";
// nothing when the line is not such a line.
std::optional<std::string> picturesLine(const std::string &line, const std::string &homeFolder)
{
    std::size_t at = line.find_first_not_of(" \t");
    const std::string key = "XDG_PICTURES_DIR";
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + key.size());
    if (at == std::string::npos || line[at] != '=')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line[at] != '"')
        return std::nullopt;
    ++at;
    std::string folder;
    if (line.compare(at, 5, "$HOME") == 0) {
        at += 5;
        if (at < line.size() && line[at] != '/' && line[at] != '"')
            return std::nullopt;
        folder = homeFolder;
    } else if (at >= line.size() || line[at] != '/') {
        return std::nullopt;
    }
    for (; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size())
            ++at;
        folder += line[at];
    }
    if (at >= line.size())
        return std::nullopt; // no closing quote
    return folder;
}

bool isFolder(const std::string &path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes folder and the folders it is in, as mkdir -p does.
void makeFolders(const std::string &folder)
{
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string step = folder.substr(0, end);
        if (!step.empty() && !isFolder(step) && ::mkdir(step.c_str(), 0777) != 0) {
            const int error = errno;
            // One made meanwhile serves as well as our own.
            if (error != EEXIST || !isFolder(step))
                throw Failure("Cannot create folder " + step + ": " + std::strerror(error));
        }
        if (end == std::string::npos)
            return;
    }
}

std::tm localTime(std::time_t when)
{
    std::tm local {};
    tzset();
    localtime_r(&when, &local);
    return local;
}

void writeToStandardOutput(const unsigned char *bytes, std::size_t size)
{
    const FileSizeSignalIgnored sizeLimitTold;
    // A file would be left cut at the limit on its size: nothing is written past it.
    struct stat status = {};
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        const off_t at = flags >= 0 && (flags & O_APPEND) ? status.st_size
                                                          : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        if (at >= 0 && !withinFileSizeLimit(at + off_t(size)))
            throw Failure(std::string("Cannot write to standard output: ") + std::strerror(EFBIG));
    }
    if (!writeAll(STDOUT_FILENO, bytes, size))
        throw Failure(std::string("Cannot write to standard output: ") + std::strerror(errno));
}

} // namespace

std::optional<std::string> timeFieldProblem(const std::string &name)
{
    for (std::size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at)) {
        const std::size_t length = fieldLength(name, at);
        if (length == 0) {
            const std::size_t shown = std::min<std::size_t>(name.size() - at, 2);
            return "the file name has an unknown field \"" + name.substr(at, shown)
                + "\": write %% for a percent sign";
        }
        at += length;
    }
    return std::nullopt;
}

std::string expandTimeFields(const std::string &name, const std::tm &when)
{
    std::string expanded;
    std::size_t done = 0;
    for (std::size_t at = name.find('%'); at != std::string::npos; at = name.find('%', done)) {
        const std::size_t length = fieldLength(name, at);
        if (length == 0)
            break; // refused on the command line already
        expanded.append(name, done, at - done);
        const std::string field = name.substr(at, length);
        // strftime's 0 is also an empty field (%p in some locales): a larger buffer is tried
        // before the field is taken as empty.
        for (std::size_t room = 64; room <= 4096; room *= 4) {
            std::vector<char> text(room);
            const std::size_t written = std::strftime(text.data(), room, field.c_str(), &when);
            if (written > 0) {
                expanded.append(text.data(), written);
                break;
            }
        }
        done = at + length;
    }
    expanded.append(name, done);
    return expanded;
}

std::string picturesFolder()
{
    const std::string homeFolder = home();
    const char *configured = std::getenv("XDG_CONFIG_HOME");
    const std::string config
        = configured && configured[0] == '/' ? configured : homeFolder + "/.config";
    std::optional<std::string> named;
    std::ifstream dirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        if (std::optional<std::string> folder = picturesLine(line, homeFolder))
            named = std::move(folder); // the last one counts, as in a shell
    }
    return named && !named->empty() ? *named : homeFolder + "/Pictures";
}

SavePlace savePlace(const std::string &output, std::time_t when)
{
    SavePlace place;
    if (output == "-")
        return place;
    const std::tm local = localTime(when);
    const std::string dated = expandTimeFields(datedStem, local);
    if (output.empty()) {
        place.kind = SavePlace::Kind::MadeName;
        place.folder = picturesFolder();
        place.stem = dated;
        place.extension = jpegExtension;
        place.makeFolder = true;
        return place;
    }
    const std::string name = expandTimeFields(output, local);
    if (name.empty())
        throw Failure("Cannot create file \"" + output
                      + "\": its name is empty once the time is filled in");
    if (name.back() == '/' || isFolder(name)) {
        place.kind = SavePlace::Kind::MadeName;
        place.folder = name;
        place.stem = dated;
        place.extension = jpegExtension;
        return place;
    }
    if (!hasTimeFields(output)) {
        place.kind = SavePlace::Kind::UserFile;
        place.path = name;
        return place;
    }
    // A name with the time in it is one the command makes: like the dated ones, it never
    // replaces an earlier picture.
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > start;
    place.kind = SavePlace::Kind::MadeName;
    place.folder = name.substr(0, start);
    place.stem = name.substr(start, (hasExtension ? dot : name.size()) - start);
    place.extension = hasExtension ? name.substr(dot) : std::string();
    return place;
}

std::string saveAt(const SavePlace &place, const unsigned char *bytes, std::size_t size)
{
    switch (place.kind) {
    case SavePlace::Kind::StandardOutput:
        writeToStandardOutput(bytes, size);
        return "-";
    case SavePlace::Kind::UserFile:
        replaceFile(place.path, bytes, size);
        return place.path;
    case SavePlace::Kind::MadeName:
        if (place.makeFolder)
            makeFolders(place.folder);
        return createNewFile(place.folder, place.stem, place.extension, bytes, size);
    }
    return {};
}

} // namespace velkrand
