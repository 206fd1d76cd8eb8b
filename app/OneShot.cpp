// SPDX-License-Identifier: MIT
#include "OneShot.h"

#include "CommandLine.h"
#include "WindowLibrary.h"

#include "CaptureRoute.h"
#include "CaughtFailure.h"
#include "CompositorConnection.h"
#include "DisplayProblem.h"
#include "Failure.h"
#include "JpegEncoder.h"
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
// refuses to let the screen be read, with the plan turned to the portal: the window's way then.
std::optional<JpegStream> grabX11(const XcbDisplay &display, int quality, CapturePlan &plan)
{
    try {
        XcbBandedGrab grab(display, display.primaryRect());
        GrabbedRows rows(grab);
        return encodeRgbRows(grab.width(), grab.height(), quality, rows);
    } catch (const GrabRefused &refused) {
        plan.route = CaptureRoute::Portal;
        plan.refused = refused.what();
        return std::nullopt;
    }
}

// The compositor's own picture of the primary output, encoded row by row from the memory it
// copied into. Nothing when it offers the picture only in a form we do not read, with the plan
// turned to the portal.
std::optional<JpegStream> grabScreencopy(CapturePlan &plan, int quality)
{
    if (!plan.compositor)
        return std::nullopt;
    try {
        const std::unique_ptr<ScreencopyFrame> frame
            = plan.compositor->capture(plan.primary.choice);
        FrameRows rows(*frame);
        return encodeRgbRows(frame->width(), frame->height(), quality, rows);
    } catch (const GrabRefused &refused) {
        plan.route = CaptureRoute::Portal;
        plan.refused = refused.what();
        plan.compositor.reset();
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

// The X11 and the compositor's routes without Qt; every other one as the window would grab,
// by the same plan. Where the X server or the compositor refuses, the plan turns to the portal,
// as the window's grab would, so neither is asked twice. Returns the path saved.
std::string takeShot(
    const char *program, const ShotOptions &shot, CapturePlan &plan, const XcbDisplay *display)
{
    // The moment the picture is taken names it.
    const std::time_t taken = std::time(nullptr);
    std::optional<JpegStream> stream;
    if (plan.route == CaptureRoute::X11 && display)
        stream = grabX11(*display, shot.quality, plan);
    else if (plan.route == CaptureRoute::Screencopy)
        stream = grabScreencopy(plan, shot.quality);
    if (stream)
        return saveAt(savePlace(shot.output, taken), stream->data(), stream->size());
    auto *grabJpeg = reinterpret_cast<GrabJpeg *>(windowLibraryEntry(grabJpegName));
    if (!grabJpeg)
        throw Abort();
    std::vector<unsigned char> jpeg;
    std::string failure;
    if (!grabJpeg(program, plan, shot.quality, jpeg, failure))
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

    // One connection serves the route rule, the check and the grab: the display is opened before
    // the delay, so a missing one is told at once. Under XWayland it names the primary output.
    const std::string qtPlatform = qtPlatformAsked();
    std::unique_ptr<xcb_connection_t, XcbDisconnect> x11;
    std::optional<XcbDisplay> display;
    std::string refusal; // a screen no grab can picture as it shows
    if (x11Wanted(qtPlatform)) {
        int screen = 0;
        x11.reset(xcb_connect(nullptr, &screen));
        if (xcb_connection_has_error(x11.get()))
            x11.reset();
        try {
            if (x11)
                display.emplace(x11.get(), screen);
        } catch (const ColormappedScreen &colormapped) {
            refusal = colormapped.what();
        } catch (const Failure &) {
            // A pixel format the direct grab cannot hand out: the window's grab, through Qt,
            // converts it.
        }
    }
    CapturePlan plan = planCapture(qtPlatform, x11.get());
    if (plan.route != CaptureRoute::X11 || !display) {
        display.reset();
        x11.reset();
    }
    if (!display && plan.route != CaptureRoute::Screencopy) {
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
        const std::string saved
            = takeShot(argc > 0 ? argv[0] : nullptr, shot, plan, display ? &*display : nullptr);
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
