// SPDX-License-Identifier: MIT
#include "Clipboard.h"

#include "CaughtFailure.h"
#include "Failure.h"
#include "WaylandClipboard.h"
#include "WriteAll.h"
#include "XcbClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velkrand {

namespace {

// The background process: it takes the clipboard, says so (an empty line) or says why not
// through ready, and serves until the clipboard is taken.
[[noreturn]] void serve(ClipboardOwner owner, const std::vector<ClipboardOffer> &offers, int ready)
{
    // A reader that stops reading midway ends its own paste, not the clipboard.
    ::signal(SIGPIPE, SIG_IGN);
    // Out of the caller's session and terminal: a shell's end or Ctrl+C leaves it be, and a
    // pipe reading the command's output ends with the command.
    ::setsid();
    if (::chdir("/") != 0) {
        // Only a folder of the caller's kept busy.
    }
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        ::dup2(nothing, fd);
    if (nothing > STDERR_FILENO)
        ::close(nothing);
    try {
        if (owner == ClipboardOwner::Wayland) {
            WaylandClipboard clipboard(offers);
            writeAll(ready, "\n", 1);
            ::close(ready);
            clipboard.serve();
        } else {
            XcbClipboard clipboard(offers);
            writeAll(ready, "\n", 1);
            ::close(ready);
            clipboard.serve();
        }
    } catch (...) {
        const std::string said = std::string(caughtFailure().message) + "\n";
        writeAll(ready, said.data(), said.size());
    }
    ::_exit(0);
}

} // namespace

void serveClipboardInBackground(ClipboardOwner owner, const std::vector<ClipboardOffer> &offers)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw Failure(std::string("Cannot put the picture on the clipboard: ")
                      + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(ready[0]);
        ::close(ready[1]);
        throw Failure(std::string("Cannot put the picture on the clipboard: ")
                      + std::strerror(error));
    }
    if (child == 0) {
        ::close(ready[0]);
        serve(owner, offers, ready[1]);
    }
    ::close(ready[1]);
    std::string said;
    char buffer[512];
    // A display that stops answering is not waited for without end.
    for (;;) {
        pollfd readable {ready[0], POLLIN, 0};
        const int polled = ::poll(&readable, 1, 20000);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0) {
            ::kill(child, SIGKILL);
            said = "Cannot put the picture on the clipboard: the display did not answer";
            break;
        }
        const ssize_t length = ::read(ready[0], buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        said.append(buffer, std::size_t(length));
    }
    ::close(ready[0]);
    if (said == "\n")
        return;
    // It has ended, or ends now: it is our child until we exit.
    ::waitpid(child, nullptr, 0);
    if (!said.empty() && said.back() == '\n')
        said.pop_back();
    throw Failure(said.empty() ? std::string("Cannot put the picture on the clipboard") : said);
}

} // namespace velkrand
