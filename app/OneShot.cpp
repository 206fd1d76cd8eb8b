// SPDX-License-Identifier: MIT
#include "OneShot.h"

#include "CommandLine.h"
#include "WindowLibrary.h"

#include "DisplayProblem.h"
#include "Failure.h"
#include "FileReplacement.h"
#include "JpegEncoder.h"
#include "Messages.h"
#include "XcbBandedGrab.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace velkrand {

namespace {

class GrabbedRows final : public RgbRows
{
public:
    explicit GrabbedRows(XcbBandedGrab &grab)
        : grab(grab)
    {
    }
    void fill(unsigned char *row, int y) override { xrgbToRgb(grab.row(y), row, grab.width()); }

private:
    XcbBandedGrab &grab;
};

// Whether the window would grab through X11 itself: Qt on xcb outside a Wayland session (the
// server itself is asked too, once it is open). Every other case goes the window's own way,
// through Qt.
bool x11GrabApplies()
{
    const char *forced = std::getenv("QT_QPA_PLATFORM");
    if (forced && *forced && std::strncmp(forced, "xcb", 3) != 0)
        return false;
    const char *session = std::getenv("XDG_SESSION_TYPE");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (!session || strcasecmp(session, "wayland") != 0) && (!wayland || !*wayland);
}

// The X11 grab without Qt, each band encoded as soon as it is in. Nothing when the server
// refuses to let the screen be read: the window then grabs another way.
std::optional<JpegStream> grabX11(const XcbDisplay &display, int quality)
{
    try {
        XcbBandedGrab grab(display, display.primaryRect());
        GrabbedRows rows(grab);
        return encodeRgbRows(grab.width(), grab.height(), quality, rows);
    } catch (const GrabRefused &) {
        return std::nullopt;
    }
}

void writeToStandardOutput(const unsigned char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Failure(std::string("Cannot write to standard output: ") + std::strerror(errno));
        bytes += written;
        size -= std::size_t(written);
    }
}

void writeShot(const ShotOptions &shot, const unsigned char *bytes, std::size_t size)
{
    if (shot.output == "-")
        writeToStandardOutput(bytes, size);
    else
        replaceFile(shot.output, bytes, size);
}

void waitSeconds(double seconds)
{
    if (seconds <= 0)
        return;
    timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Past a few centuries every wait is the same.
    const double whole = std::floor(std::min(seconds, 1e10));
    until.tv_sec += time_t(whole);
    until.tv_nsec += long((seconds - whole) * 1e9);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
}

// Through X11 on display when there is one, otherwise as the window would grab.
void takeShot(int argc, char *argv[], const ShotOptions &shot, const XcbDisplay *display)
{
    if (display) {
        if (const std::optional<JpegStream> stream = grabX11(*display, shot.quality)) {
            writeShot(shot, stream->data(), stream->size());
            return;
        }
    }
    auto *grabJpeg = reinterpret_cast<GrabJpeg *>(windowLibraryEntry(grabJpegName));
    if (!grabJpeg)
        throw Abort();
    std::vector<unsigned char> jpeg;
    std::string failure;
    if (!grabJpeg(argc, argv, shot.quality, jpeg, failure))
        throw Failure(failure);
    writeShot(shot, jpeg.data(), jpeg.size());
}

int usageError(const std::string &problem)
{
    std::fprintf(stderr, "velkrand: %s (see velkrand --help)\n", problem.c_str());
    return 2;
}

int printText(const char *text)
{
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

void *windowLibraryEntry(const char *name)
{
    // Beside the command, as installed: the same relative place in the build folder.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, std::size_t(length)) : std::string();
    path.erase(path.rfind('/') + 1);
    path += VELKRAND_WINDOW_LIBRARY;
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entry = library ? dlsym(library, name) : nullptr;
    if (!entry) {
        const char *reason = dlerror();
        std::fprintf(stderr, "velkrand: cannot load the window library: %s\n",
            reason ? reason : path.c_str());
    }
    return entry;
}

int runOneShot(int argc, char *argv[])
{
    const Request request = parseCommandLine(argc, argv);
    if (std::holds_alternative<ShowHelp>(request))
        return printText(usageText);
    if (std::holds_alternative<ShowVersion>(request))
        return printText(versionText);
    if (const auto *error = std::get_if<UsageError>(&request))
        return usageError(error->problem);
    const auto &shot = std::get<ShotOptions>(request);
    if (shot.output == "-" && isatty(STDOUT_FILENO))
        return usageError("standard output is a terminal: redirect it, or give a file name");

    // One connection serves the check and the grab: the display is opened before the delay, so
    // a missing one is told at once.
    std::optional<XcbDisplay> display;
    std::string refusal; // a screen no grab can picture as it shows
    if (x11GrabApplies()) {
        try {
            display.emplace(std::string());
            // XWayland's root window holds only the X clients' windows: the portal has the rest.
            if (isXWayland(display->connection()))
                display.reset();
        } catch (const ColormappedScreen &colormapped) {
            refusal = colormapped.what();
        } catch (const Failure &) {
            // No display, or a pixel format the direct grab cannot hand out: Qt converts it.
        }
    }
    if (!display) {
        if (const std::optional<std::string> problem = displayProblem()) {
            std::fprintf(stderr, "velkrand: %s\n", problem->c_str());
            return 1;
        }
    }
    if (!refusal.empty()) {
        std::fprintf(stderr, "velkrand: %s\n", asSentence(refusal).c_str());
        return 1;
    }
    waitSeconds(shot.delaySeconds);
    try {
        takeShot(argc, argv, shot, display ? &*display : nullptr);
        return 0;
    } catch (const Abort &) {
        return 1; // already said
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "velkrand: %s\n", asSentence(messages::outOfMemory).c_str());
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "velkrand: %s\n", asSentence(failure.what()).c_str());
    }
    return 1;
}

} // namespace velkrand
