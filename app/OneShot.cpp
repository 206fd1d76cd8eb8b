// SPDX-License-Identifier: MIT
#include "OneShot.h"

#include "Clipboard.h"
#include "CommandLine.h"
#include "QtGrabProcess.h"
#include "WindowLibrary.h"

#include "CaptureRoute.h"
#include "CaughtFailure.h"
#include "CompositorConnection.h"
#include "DisplayProblem.h"
#include "Failure.h"
#include "JpegEncoder.h"
#include "KWinEntry.h"
#include "Messages.h"
#include "PngEncoder.h"
#include "SavePlace.h"
#include "WaylandClipboard.h"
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

// The grab's rows as the server wrote them, 0x00RRGGBB words.
class GrabbedRows final : public PixelRows
{
public:
    explicit GrabbedRows(XcbBandedGrab &grab)
        : grab(grab)
    {
    }
    const unsigned char *row(int y) override
    {
        return reinterpret_cast<const unsigned char *>(grab.row(y));
    }

private:
    XcbBandedGrab &grab;
};

// The frame's rows as the compositor wrote them; a turned output's rearranged one at a time.
class FrameRows final : public PixelRows
{
public:
    explicit FrameRows(ScreencopyFrame &frame)
        : frame(frame)
        , shown(frame.turned() ? std::size_t(frame.width()) : 0)
    {
    }
    PixelLayout layout() const
    {
        if (frame.turned())
            return hostXrgb;
        return frame.storedRedFirst() ? PixelLayout::Rgbx : PixelLayout::Bgrx;
    }
    const unsigned char *row(int y) override
    {
        if (!frame.turned())
            return frame.rowAsStored(y);
        frame.row(y, shown.data());
        return reinterpret_cast<const unsigned char *>(shown.data());
    }

private:
    ScreencopyFrame &frame;
    std::vector<std::uint32_t> shown; // a turned output's row
};

// The rows of KWin's picture as its pipe brings them, through the module's entries.
class KWinRows final : public PixelRows
{
public:
    KWinRows(const KWinEntries &entries, KWinPicture &picture)
        : entries(entries)
        , picture(picture)
    {
    }
    PixelLayout layout() const
    {
        switch (picture.pixels()) {
        case KWinPixels::HostWords:
            return hostXrgb;
        case KWinPixels::Rgbx:
            return PixelLayout::Rgbx;
        case KWinPixels::Rgb:
            return PixelLayout::Rgb;
        case KWinPixels::Bgr:
            return PixelLayout::Bgr;
        }
        return hostXrgb;
    }
    const unsigned char *row(int y) override
    {
        const unsigned char *pixels = nullptr;
        if (!entries.row(picture, y, pixels, failure))
            throw Failure(failure);
        return pixels;
    }
    // The rest of the pipe, checked.
    void end()
    {
        if (!entries.end(picture, failure))
            throw Failure(failure);
    }

private:
    const KWinEntries &entries;
    KWinPicture &picture;
    std::string failure;
};

// Where red, green and blue lie in a pixel of each layout, and its size.
struct ByteOrder
{
    int red, green, blue, size;
};

ByteOrder byteOrderOf(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Rgb:
        return {0, 1, 2, 3};
    case PixelLayout::Bgr:
        return {2, 1, 0, 3};
    case PixelLayout::Rgbx:
        return {0, 1, 2, 4};
    case PixelLayout::Bgrx:
        return {2, 1, 0, 4};
    case PixelLayout::Xrgb:
        return {1, 2, 3, 4};
    case PixelLayout::Xbgr:
        return {3, 2, 1, 4};
    }
    return {0, 1, 2, 3};
}

// Hands rows on to the encoder, and keeps a copy of each as red, green, blue bytes when asked
// (for the clipboard's PNG, which takes those).
class KeptRows final : public PixelRows
{
public:
    KeptRows(PixelRows &rows, PixelLayout layout, int width, int height,
             std::vector<unsigned char> *kept)
        : rows(rows)
        , order(byteOrderOf(layout))
        , width(width)
        , kept(kept)
    {
        if (kept)
            kept->resize(std::size_t(width) * 3 * std::size_t(height));
    }
    const unsigned char *row(int y) override
    {
        const unsigned char *pixels = rows.row(y);
        if (!kept)
            return pixels;
        unsigned char *out = kept->data() + std::size_t(width) * 3 * std::size_t(y);
        for (const unsigned char *pixel = pixels, *end = pixels + std::size_t(width) * order.size;
             pixel != end; pixel += order.size) {
            *out++ = pixel[order.red];
            *out++ = pixel[order.green];
            *out++ = pixel[order.blue];
        }
        return pixels;
    }

private:
    PixelRows &rows;
    const ByteOrder order;
    const int width;
    std::vector<unsigned char> *kept;
};

// What a grab gave: the JPEG, and where the grab had them and they were asked for, its pixels.
struct Grabbed
{
    std::optional<JpegStream> stream;
    std::vector<unsigned char> library; // the JPEG from the window library's grab
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char *data() const { return stream ? stream->data() : library.data(); }
    std::size_t size() const { return stream ? stream->size() : library.size(); }
};

// The X11 grab without Qt, each band encoded as soon as it is in. False when the server
// refuses to let the screen be read, with the plan turned to the portal: the window's way then.
bool grabX11(const XcbDisplay &display, int quality, CapturePlan &plan, Grabbed &grabbed, bool keep)
{
    try {
        // The monitor the user named, as the plan found it, else the primary.
        const PixelRect rect = plan.screen
            ? PixelRect {plan.screen->x, plan.screen->y, plan.screen->width, plan.screen->height}
            : display.primaryRect();
        XcbBandedGrab grab(display, rect);
        GrabbedRows rows(grab);
        KeptRows kept(rows, hostXrgb, grab.width(), grab.height(), keep ? &grabbed.rgb : nullptr);
        grabbed.stream = encodeRows(grab.width(), grab.height(), hostXrgb, quality, kept);
        grabbed.width = grab.width();
        grabbed.height = grab.height();
        return true;
    } catch (const GrabRefused &refused) {
        plan.route = CaptureRoute::Portal;
        plan.refused = refused.what();
        return false;
    }
}

// The compositor's own picture of the primary output, encoded row by row from the memory it
// copied into. False when it offers the picture only in a form we do not read, with the plan
// turned to the portal.
bool grabScreencopy(CapturePlan &plan, int quality, Grabbed &grabbed, bool keep)
{
    if (!plan.compositor)
        return false;
    try {
        const std::unique_ptr<ScreencopyFrame> frame = plan.compositor->capture(plan.output.choice);
        FrameRows rows(*frame);
        KeptRows kept(rows, rows.layout(), frame->width(), frame->height(),
                      keep ? &grabbed.rgb : nullptr);
        grabbed.stream = encodeRows(frame->width(), frame->height(), rows.layout(), quality, kept);
        grabbed.width = frame->width();
        grabbed.height = frame->height();
        return true;
    } catch (const GrabRefused &refused) {
        plan.route = CaptureRoute::Portal;
        plan.refused = refused.what();
        plan.compositor.reset();
        return false;
    }
}

// KWin's picture of the output the plan names (the primary, or the one the user named), through
// the bus library, each row encoded as its pipe brings it. False where KWin refuses, with the
// plan turned to the portal, and where the rule asked no compositor, which the window's grab asks
// then.
bool grabKWin(CapturePlan &plan, int quality, Grabbed &grabbed, bool keep)
{
    if (!plan.compositor)
        return false;
    std::string failure = "KWin did not say which output is the primary one";
    bool refused = true;
    const KWinEntries *entries = nullptr;
    KWinPicture *picture = nullptr;
    if (!plan.output.choice.name.empty()) {
        auto *entriesOf = reinterpret_cast<KWinEntriesOf *>(kwinLibraryEntry(kwinEntriesName));
        if (!entriesOf)
            throw Abort();
        entries = entriesOf();
        refused = false;
        picture = entries->capture(plan.output.choice.name, kwinTimeout, failure, refused);
    }
    if (!picture && !refused)
        throw Failure(failure);
    if (!picture) {
        plan.route = CaptureRoute::Portal;
        plan.refused = failure;
        plan.compositor.reset();
        return false;
    }
    const auto close = [entries](KWinPicture *sent) { entries->close(sent); };
    const std::unique_ptr<KWinPicture, decltype(close)> owned(picture, close);
    const auto [width, height] = ownPixels(*picture, plan.output.size);
    KWinRows rows(*entries, *picture);
    KeptRows kept(rows, rows.layout(), width, height, keep ? &grabbed.rgb : nullptr);
    grabbed.stream = encodeRows(width, height, rows.layout(), quality, kept);
    rows.end();
    grabbed.width = width;
    grabbed.height = height;
    return true;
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

// The X11, the compositor's and KWin's routes without Qt; every other one as the window would
// grab, by the same plan, which hands out the JPEG alone. Where the X server, the compositor or
// KWin refuses, the plan turns to the portal, as the window's grab would, so none is asked twice.
Grabbed takeShot(const char *program, const ShotOptions &shot, CapturePlan &plan,
                 const XcbDisplay *display)
{
    Grabbed grabbed;
    const bool keep = shot.clipboard;
    if (plan.route == CaptureRoute::X11 && display
        && grabX11(*display, shot.quality, plan, grabbed, keep))
        return grabbed;
    if (plan.route == CaptureRoute::Screencopy && grabScreencopy(plan, shot.quality, grabbed, keep))
        return grabbed;
    if (plan.route == CaptureRoute::KWin && grabKWin(plan, shot.quality, grabbed, keep))
        return grabbed;
    grabbed.library = grabThroughQt(program, plan, shot.quality);
    return grabbed;
}

// The clipboard's forms of the picture: PNG, which most programs paste, where the grab kept the
// pixels, and the JPEG's very bytes.
std::vector<ClipboardOffer> clipboardOffers(const Grabbed &grabbed)
{
    std::vector<ClipboardOffer> offers;
    if (!grabbed.rgb.empty())
        offers.push_back(
            {"image/png", encodePng(grabbed.width, grabbed.height, grabbed.rgb.data())});
    offers.push_back({"image/jpeg",
                      std::vector<unsigned char>(grabbed.data(), grabbed.data() + grabbed.size())});
    return offers;
}

// Why the picture cannot go on the Wayland clipboard, or nothing; asked before anything is taken.
std::optional<std::string> waylandClipboardProblem()
{
    const std::string cannot = "Cannot put the picture on the clipboard: ";
    // Before the Wayland library, which would print a line of its own.
    if (const std::optional<std::string> problem = waylandProblem())
        return cannot + *problem;
    switch (compositorDataControl()) {
    case DataControl::Offered:
        return std::nullopt;
    case DataControl::NotOffered:
        return cannot
            + "this Wayland desktop lets no program without a window set it (wl-copy, which "
              "opens one for a moment, may: velkrand -o - | wl-copy)";
    case DataControl::Unreachable:
        break;
    }
    const char *name = std::getenv("WAYLAND_DISPLAY");
    return cannot + "cannot reach the Wayland compositor "
        + (name && *name ? '"' + std::string(name) + '"'
                         : std::string("(WAYLAND_DISPLAY is not set)"))
        + ". " + messages::outsideSessionHint;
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

std::string screenLines(const std::vector<Screen> &screens)
{
    std::string lines;
    for (const Screen &screen : screens)
        lines += screenLine(screen) + "\n";
    return lines;
}

// --list-screens, and the output --screen names chosen in the plan. Returns the exit code where
// the command ends here (the list printed, or a name that is not there), else -1.
int answerScreens(const ShotOptions &shot, CapturePlan &plan, const std::vector<Screen> &screens)
{
    if (screens.empty()) {
        std::fprintf(stderr,
                     "velkrand: Cannot tell the screens apart: the display names none "
                     "this program reads\n");
        return 1;
    }
    if (shot.listScreens)
        return printText(screenLines(screens).c_str());
    if (chooseScreen(plan, screens, shot.screen))
        return -1;
    std::fprintf(stderr, "velkrand: there is no screen named \"%s\"; the screens are:\n%s",
                 shot.screen.c_str(), screenLines(screens).c_str());
    return 2;
}

// Opens the direct grab's display on x11 into display, and returns why the screen cannot be
// pictured as it shows, if so. On a pixel format the direct grab cannot hand out, display stays
// empty and nothing is refused: the window's grab, through Qt, converts it.
std::string openDirectDisplay(std::optional<XcbDisplay> &display, xcb_connection_t *x11, int screen)
{
    try {
        display.emplace(x11, screen);
        return {};
    } catch (const ColormappedScreen &colormapped) {
        return colormapped.what();
    } catch (const Failure &) {
        return {};
    }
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

    const std::string qtPlatform = qtPlatformAsked();
    // A program with no window can set the clipboard of an X server, and on Wayland only
    // through the compositor's data control (wlroots, KDE Plasma; not GNOME). Told before
    // anything is taken, and before the route rule's compositor connection, where the Wayland
    // library would say a line of its own first.
    const bool waylandClipboard = !inX11Session(qtPlatform, inWaylandSession());
    if (shot.clipboard && waylandClipboard) {
        if (const std::optional<std::string> problem = waylandClipboardProblem()) {
            std::fprintf(stderr, "velkrand: %s\n", asSentence(*problem).c_str());
            return 1;
        }
    }

    // One connection serves the route rule, the check and the grab: the display is opened before
    // the delay, so a missing one is told at once. Under XWayland it names the primary output.
    std::unique_ptr<xcb_connection_t, XcbDisconnect> x11;
    std::optional<XcbDisplay> display;
    std::string refusal; // a screen no grab can picture as it shows
    if (x11Wanted(qtPlatform)) {
        int screen = 0;
        x11.reset(xcb_connect(nullptr, &screen));
        if (xcb_connection_has_error(x11.get()))
            x11.reset();
        if (x11)
            refusal = openDirectDisplay(display, x11.get(), screen);
    }
    // Only where the compositor is the one taken, as the route rule would ask it.
    if (!x11 && qtPlatform.empty()) {
        if (const std::optional<std::string> problem = waylandProblem()) {
            std::fprintf(stderr, "velkrand: %s\n", problem->c_str());
            return 1;
        }
    }
    CapturePlan plan = planCapture(qtPlatform, x11.get());
    // Listed on the connections the plan was made on, before they are closed.
    const bool screensAsked = shot.listScreens || !shot.screen.empty();
    std::vector<Screen> screens
        = screensAsked ? listScreens(plan, x11.get()) : std::vector<Screen>();
    if (plan.route != CaptureRoute::X11 || !display) {
        display.reset();
        x11.reset();
    }
    // Qt's needs, where Qt takes the picture.
    const bool withoutQt = plan.route == CaptureRoute::Screencopy
        || (plan.route == CaptureRoute::KWin && plan.compositor);
    if (!display && !withoutQt) {
        if (const std::optional<std::string> problem = displayProblem()) {
            std::fprintf(stderr, "velkrand: %s\n", problem->c_str());
            return 1;
        }
    }
    if (screensAsked) {
        // Where only Qt sees the screens (its own platforms, and an X server whose pixels only
        // Qt's grab reads), as Qt shows them; its grab takes them by those names.
        if (plan.route == CaptureRoute::Qt
            || (plan.route == CaptureRoute::X11 && screens.empty())) {
            try {
                screens = listScreensThroughQt(argc > 0 ? argv[0] : nullptr);
            } catch (...) {
                if (const CaughtFailure failure = caughtFailure(); !failure.aborted)
                    std::fprintf(stderr, "velkrand: %s\n", asSentence(failure.message).c_str());
                return 1;
            }
        }
        if (const int status = answerScreens(shot, plan, screens); status >= 0)
            return status;
    }
    if (!refusal.empty() && !inWaylandSession()) {
        std::fprintf(stderr, "velkrand: %s\n", asSentence(refusal).c_str());
        return 1;
    }
    waitSeconds(shot.delaySeconds);
    try {
        // The moment the picture is taken names it.
        const std::time_t taken = std::time(nullptr);
        const Grabbed grabbed
            = takeShot(argc > 0 ? argv[0] : nullptr, shot, plan, display ? &*display : nullptr);
        // The clipboard's process makes a connection of its own, once this one is closed.
        display.reset();
        x11.reset();
        std::string saved;
        if (!shot.clipboard || !shot.output.empty())
            saved = saveAt(savePlace(shot.output, taken), grabbed.data(), grabbed.size());
        if (shot.clipboard)
            serveClipboardInBackground(waylandClipboard ? ClipboardOwner::Wayland
                                                        : ClipboardOwner::X11,
                                       clipboardOffers(grabbed));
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
