// SPDX-License-Identifier: MIT
#include "OneShot.h"

#include "CommandLine.h"
#include "WindowLibrary.h"

#include "CaptureRoute.h"
#include "CaughtFailure.h"
#include "DisplayProblem.h"
#include "Failure.h"
#include "JpegEncoder.h"
#include "CompositorConnection.h"
#include "SavePlace.h"
#include "XcbBandedGrab.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

class FrameRows final : public RgbRows
{
public:
    explicit FrameRows(const ScreencopyFrame &frame)
        : frame(frame)
        , shown(std::size_t(frame.width()))
    {
    }
    void fill(unsigned char *row, int y) override
    {
        const std::uint32_t *pixels = frame.rowAsStored(y);
        if (!pixels) {
            frame.row(y, shown.data());
            pixels = shown.data();
        }
        xrgbToRgb(pixels, row, frame.width());
    }

private:
    const ScreencopyFrame &frame;
    std::vector<std::uint32_t> shown;
};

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

// The compositor's own picture of the primary output, encoded row by row from the memory it
// copied into. Nothing when it offers the picture only in a form we do not read: the window's
// way (the portal) is taken then.
std::optional<JpegStream> grabScreencopy(const OutputChoice &primary, int quality)
{
    const std::unique_ptr<CompositorConnection> compositor = CompositorConnection::connect();
    if (!compositor)
        return std::nullopt;
    try {
        const std::unique_ptr<ScreencopyFrame> frame = compositor->capture(primary);
        FrameRows rows(*frame);
        return encodeRgbRows(frame->width(), frame->height(), quality, rows);
    } catch (const GrabRefused &) {
        return std::nullopt;
    }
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

// The X11 and the compositor's routes without Qt; every other one as the window would grab.
// Returns the path saved.
std::string takeShot(
    int argc, char *argv[], const ShotOptions &shot, CaptureRoute route, const XcbDisplay *display)
{
    // The moment the picture is taken names it.
    const std::time_t taken = std::time(nullptr);
    std::optional<JpegStream> stream;
    if (route == CaptureRoute::X11 && display)
        stream = grabX11(*display, shot.quality);
    else if (route == CaptureRoute::Screencopy)
        stream = grabScreencopy(
            primaryOutput(display ? display->connection() : nullptr), shot.quality);
    if (stream)
        return saveAt(savePlace(shot.output, taken), stream->data(), stream->size());
    auto *grabJpeg = reinterpret_cast<GrabJpeg *>(windowLibraryEntry(grabJpegName));
    if (!grabJpeg)
        throw Abort();
    std::vector<unsigned char> jpeg;
    std::string failure;
    if (!grabJpeg(argc, argv, shot.quality, jpeg, failure))
        throw Failure(failure);
    return saveAt(savePlace(shot.output, taken), jpeg.data(), jpeg.size());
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
    // a missing one is told at once. Under XWayland it names the primary output.
    const std::string qtPlatform = qtPlatformAsked();
    std::optional<XcbDisplay> display;
    std::string refusal; // a screen no grab can picture as it shows
    if (onXcb(qtPlatform) && (!inWaylandSession() || !qtPlatform.empty())) {
        try {
            display.emplace(std::string());
        } catch (const ColormappedScreen &colormapped) {
            refusal = colormapped.what();
        } catch (const Failure &) {
            // No display, or a pixel format the direct grab cannot hand out: Qt converts it.
        }
    }
    const CaptureRoute route
        = chooseCaptureRoute(qtPlatform, display ? display->connection() : nullptr);
    if (route != CaptureRoute::X11 && route != CaptureRoute::Screencopy)
        display.reset();
    if (!display && route != CaptureRoute::Screencopy) {
        if (const std::optional<std::string> problem = displayProblem()) {
            std::fprintf(stderr, "velkrand: %s\n", problem->c_str());
            return 1;
        }
    }
    if (!refusal.empty() && !inWaylandSession()) {
        std::fprintf(stderr, "velkrand: %s\n", asSentence(refusal).c_str());
        return 1;
    }
    waitSeconds(shot.delaySeconds);
    try {
        const std::string saved = takeShot(argc, argv, shot, route, display ? &*display : nullptr);
        if (!shot.printPath)
            return 0;
        if (std::printf("%s\n", saved.c_str()) >= 0 && std::fflush(stdout) == 0)
            return 0;
        throw Failure(std::string("Cannot write to standard output: ") + std::strerror(errno));
    } catch (...) {
        // An Abort has been said already.
        if (const CaughtFailure failure = caughtFailure(); !failure.aborted)
            std::fprintf(stderr, "velkrand: %s\n", asSentence(failure.message).c_str());
    }
    return 1;
}

} // namespace velkrand
