// SPDX-License-Identifier: MIT
#include "QtGrabProcess.h"

#include "WindowLibrary.h"

#include "DisplayProblem.h"
#include "Failure.h"
#include "Messages.h"
#include "WriteAll.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace velkrand {

namespace {

// What the child writes first on its result pipe: a picture, or the window's message.
constexpr char pictureFollows = 'J';
constexpr char failureFollows = 'F';

// Qt on xcb with GLib's event loop and fontconfig takes about a dozen descriptors to start;
// fewer free than this under the limit is told as the cause when Qt dies.
constexpr long descriptorsQtNeeds = 32;

// What the child does with Qt: fills bytes, or says why not in failure.
using QtJob = std::function<bool(std::vector<unsigned char> &bytes, std::string &failure)>;

[[noreturn]] void runChild(const QtJob &job, int result, int errors)
{
    // Nothing outlives the command: a child whose parent is gone ends too.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (errors >= 0) {
        ::dup2(errors, STDERR_FILENO);
        ::close(errors);
    }
    std::vector<unsigned char> bytes;
    std::string failure;
    if (job(bytes, failure)) {
        writeAll(result, &pictureFollows, 1);
        writeAll(result, bytes.data(), bytes.size());
    } else {
        writeAll(result, &failureFollows, 1);
        writeAll(result, failure.data(), failure.size());
    }
    // Qt's application is left for the exit, as in the command: nothing of it is torn down.
    ::_exit(0);
}

// The display Qt was on, named, when it is gone now; empty while it is there.
std::string displayGone()
{
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string qtPlatform = qtPlatformAsked();
    const bool onWayland = wayland && *wayland && !onXcb(qtPlatform);
    if (onWayland && !compositorReachable(wayland))
        return std::string("The Wayland compositor (") + wayland
            + ") went away during the screenshot";
    if (!onWayland && x11 && *x11 && !xServerReachable(x11))
        return std::string("The X server of display \"") + x11
            + "\" went away during the screenshot";
    return {};
}

long openDescriptors()
{
    long open = 0;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 0; fd < most && fd < 65536; ++fd)
        open += ::fcntl(int(fd), F_GETFD) != -1;
    return open;
}

// The limit that leaves Qt too little to start, named with what it allows; empty for none.
std::string limitThatBit()
{
    rlimit descriptors {};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY
        && long(descriptors.rlim_cur) - openDescriptors() < descriptorsQtNeeds)
        return "too few file descriptors for Qt: the limit is "
            + std::to_string(descriptors.rlim_cur) + " (ulimit -n)";
    rlimit memory {};
    if (::getrlimit(RLIMIT_AS, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY)
        return "too little memory for Qt: the address space is limited to "
            + std::to_string(memory.rlim_cur >> 20) + " MiB (ulimit -v)";
    return {};
}

// The first line the child's Qt or GLib wrote, without GLib's prefixes: the reason it gave.
std::string firstWords(const std::string &errors)
{
    const std::size_t start = errors.find_first_not_of("\n ");
    if (start == std::string::npos)
        return {};
    std::string line = errors.substr(start, errors.find('\n', start) - start);
    // "(process:123): GLib-ERROR **: 12:00:00.000: text"
    if (const std::size_t stars = line.find(" **: "); stars != std::string::npos) {
        line.erase(0, stars + 5);
        const std::size_t time = line.find(": ");
        if (time != std::string::npos && line.find_first_not_of("0123456789:.") == time)
            line.erase(0, time + 2);
    }
    return line;
}

std::string signalName(int signal)
{
    const char *name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

} // namespace

namespace {

// The screens as the child hands them over: a line each, its fields apart by tabs, the scale in
// thousandths.
std::string screenRecords(const std::vector<Screen> &screens)
{
    std::string records;
    for (const Screen &screen : screens) {
        records += screen.name;
        for (const long field : {long(screen.x), long(screen.y), long(screen.layoutWidth),
                                 long(screen.layoutHeight), long(screen.width), long(screen.height),
                                 std::lround(screen.scale * 1000), long(screen.primary)})
            records += '\t' + std::to_string(field);
        records += '\n';
    }
    return records;
}

std::vector<Screen> screensFromRecords(const std::string &records)
{
    std::vector<Screen> screens;
    std::size_t start = 0;
    while (start < records.size()) {
        const std::size_t end = std::min(records.find('\n', start), records.size());
        const std::string line = records.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (fields.size() != 9)
            continue;
        const auto number = [&fields](std::size_t i) { return std::atol(fields[i].c_str()); };
        screens.push_back({fields[0], int(number(1)), int(number(2)), int(number(3)),
                           int(number(4)), int(number(5)), int(number(6)), double(number(7)) / 1000,
                           number(8) != 0});
    }
    return screens;
}

// The job in a child process of its own: what it hands back, or the failure that tells why not.
std::vector<unsigned char> runThroughQt(const QtJob &job)
{
    // Qt's own messages, asked for, reach the user as they come; otherwise they are the cause
    // told when Qt dies.
    const bool capture
        = std::getenv("QT_LOGGING_RULES") == nullptr || *std::getenv("QT_LOGGING_RULES") == '\0';
    int result[2] = {-1, -1};
    int errors[2] = {-1, -1};
    if (::pipe2(result, O_CLOEXEC) != 0 || (capture && ::pipe2(errors, O_CLOEXEC) != 0))
        throw Failure(std::string("Cannot start the grab through Qt: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        for (const int fd : {result[0], result[1], errors[0], errors[1]})
            if (fd >= 0)
                ::close(fd);
        throw Failure(std::string("Cannot start the grab through Qt: ") + std::strerror(error));
    }
    if (child == 0) {
        ::close(result[0]);
        if (capture)
            ::close(errors[0]);
        runChild(job, result[1], capture ? errors[1] : -1);
    }
    ::close(result[1]);
    if (capture)
        ::close(errors[1]);

    // Read until the child is gone: a program Qt started (a bus it launched) may hold on to the
    // child's standard error long after.
    std::string answer;
    std::string said;
    pollfd ends[2] = {{result[0], POLLIN, 0}, {capture ? errors[0] : -1, POLLIN, 0}};
    int status = 0;
    bool ended = false;
    for (;;) {
        const int ready = ::poll(ends, 2, ended ? 0 : 100);
        if (ready < 0 && errno != EINTR)
            break;
        bool read = false;
        for (pollfd &end : ends) {
            if (end.fd < 0 || ready <= 0 || end.revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(end.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ::close(end.fd);
                end.fd = -1;
                continue;
            }
            read = true;
            (&end == &ends[0] ? answer : said).append(buffer, std::size_t(got));
        }
        if (ends[0].fd < 0 && ends[1].fd < 0)
            break;
        if (ended && !read)
            break; // all it wrote is in
        if (!ended)
            ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    for (const pollfd &end : ends) {
        if (end.fd >= 0)
            ::close(end.fd);
    }
    if (!ended)
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty()) {
        if (answer.front() == pictureFollows)
            return std::vector<unsigned char>(answer.begin() + 1, answer.end());
        const std::string failure = answer.substr(1);
        // libxcb closes a connection whose reply does not fit in memory: with the display still
        // there, the limit is the cause.
        if ((failure == messages::connectionLost || failure == messages::compositorLost)
            && displayGone().empty()) {
            if (const std::string limit = limitThatBit(); !limit.empty())
                throw Failure("The connection to the display was closed on this side: " + limit);
        }
        throw Failure(failure);
    }
    // Before what the child said: Xlib under Qt 6.8 prints its own line and exits when the
    // server goes.
    if (const std::string gone = displayGone(); !gone.empty())
        throw Failure(gone);
    if (WIFEXITED(status) && !said.empty()) {
        // The child said why itself (the library that cannot be loaded).
        std::fputs(said.c_str(), stderr);
        throw Abort();
    }
    const std::string how = WIFSIGNALED(status)
        ? "ended by " + signalName(WTERMSIG(status))
        : "ended with exit status " + std::to_string(WEXITSTATUS(status));
    std::string message = "Qt could not take the screenshot (" + how + ")";
    if (const std::string limit = limitThatBit(); !limit.empty())
        message += ": " + limit;
    else if (const std::string words = firstWords(said); !words.empty())
        message += ": " + words;
    throw Failure(message);
}

} // namespace

std::vector<unsigned char> grabThroughQt(const char *program, CapturePlan &plan, int quality)
{
    return runThroughQt([&](std::vector<unsigned char> &jpeg, std::string &failure) {
        auto *grabJpeg = reinterpret_cast<GrabJpeg *>(windowLibraryEntry(grabJpegName));
        if (!grabJpeg)
            ::_exit(1);
        return grabJpeg(program, plan, quality, jpeg, failure);
    });
}

std::vector<Screen> listScreensThroughQt(const char *program)
{
    const std::vector<unsigned char> told
        = runThroughQt([&](std::vector<unsigned char> &bytes, std::string &failure) {
              auto *listScreens
                  = reinterpret_cast<ListScreens *>(windowLibraryEntry(listScreensName));
              if (!listScreens)
                  ::_exit(1);
              std::vector<Screen> screens;
              if (!listScreens(program, screens, failure))
                  return false;
              const std::string lines = screenRecords(screens);
              bytes.assign(lines.begin(), lines.end());
              return true;
          });
    return screensFromRecords(std::string(told.begin(), told.end()));
}

} // namespace velkrand
