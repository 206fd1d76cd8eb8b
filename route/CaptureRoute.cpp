// SPDX-License-Identifier: MIT
#include "CaptureRoute.h"

#include "XcbDisplay.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velkrand {

namespace {

// Decides how a screenshot is taken from the environment, Qt's platform and what the X server and
// the compositor answer, then lists and picks the outputs of that route. planCapture gathers the
// situation and applies captureRoute. Only for a compositor's route does it open a compositor
// connection, ask what that offers and apply the rule again with the answers, unless
// VELKRAND_CAPTURE_ROUTE forced the route. listScreens and chooseScreen then work from the
// finished plan, whose compositor connection stays open for the grab.
bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

bool isSet(const char *variable)
{
    const char *value = std::getenv(variable);
    // An empty value counts as unset.
    return value && *value;
}

// The compositor's connection, or none where it does not answer: such a compositor offers
// nothing, and the portal says what it can.
std::unique_ptr<CompositorConnection> answeringCompositor()
{
    try {
        return CompositorConnection::connect();
    } catch (const Failure &) {
        return nullptr;
    }
}

} // namespace

CaptureRoute captureRoute(const CaptureSituation &situation)
{
    const std::string_view qt = situation.qtPlatform;
    // Offscreen, VNC, framebuffers: only Qt reads what they show.
    if (!qt.empty() && !startsWith(qt, "xcb") && !startsWith(qt, "wayland"))
        return CaptureRoute::Qt;
    // Under XWayland the root window holds only the X clients' windows: the rest reads black.
    if (inX11Session(qt, situation.waylandSession) && situation.readableXServer)
        return CaptureRoute::X11;
    if (situation.screencopyOffered)
        return CaptureRoute::Screencopy;
    // KWin itself decides whether we may (the grab falls back to the portal where not).
    if (situation.kdeDesktop)
        return CaptureRoute::KWin;
    // planCapture's first pass reaches this point or an earlier return with both compositor flags
    // still false, so a Wayland desktop first comes out as Portal. That makes planCapture ask the
    // compositor and apply the rule again.
    return CaptureRoute::Portal;
}

bool inX11Session(std::string_view qtPlatform, bool waylandSession)
{
    return onXcb(qtPlatform) && !waylandSession;
}

std::optional<CaptureRoute> forcedCaptureRoute()
{
    const char *forced = std::getenv("VELKRAND_CAPTURE_ROUTE");
    if (!forced)
        return std::nullopt;
    const std::string_view name(forced);
    if (name == "x11")
        return CaptureRoute::X11;
    if (name == "screencopy")
        return CaptureRoute::Screencopy;
    if (name == "kwin")
        return CaptureRoute::KWin;
    if (name == "portal")
        return CaptureRoute::Portal;
    if (name == "qt")
        return CaptureRoute::Qt;
    // Any other value forces nothing and leaves the route to the rule.
    return std::nullopt;
}

CapturePlan planCapture(std::string_view qtPlatform, xcb_connection_t *x11)
{
    CapturePlan plan;
    // A broken connection leaves display None, so the rule sees no readable X server and the X
    // server is not asked for the primary output.
    if (x11 && !xcb_connection_has_error(x11))
        plan.display = isXWayland(x11) ? XDisplay::XWayland : XDisplay::Readable;
    CaptureSituation situation;
    situation.qtPlatform = std::string(qtPlatform);
    situation.waylandSession = inWaylandSession();
    situation.readableXServer = plan.display == XDisplay::Readable;
    const std::optional<CaptureRoute> forced = forcedCaptureRoute();
    plan.route = forced ? *forced : captureRoute(situation);
    const bool compositorsRoute = plan.route == CaptureRoute::Screencopy
        || plan.route == CaptureRoute::KWin || plan.route == CaptureRoute::Portal;
    if (compositorsRoute) {
        plan.compositor = answeringCompositor();
        // A forced route stays as forced, and with no compositor answering, the first pass's
        // result stands.
        if (!forced && plan.compositor) {
            situation.screencopyOffered = plan.compositor->offered();
            situation.kdeDesktop = plan.compositor->kdeDesktop();
            plan.route = captureRoute(situation);
        }
        // The X server is asked for the primary output only under XWayland.
        plan.output = findPrimaryOutput(plan.compositor.get(),
                                        plan.display == XDisplay::XWayland ? x11 : nullptr);
    }
    return plan;
}

bool x11Wanted(std::string_view qtPlatform)
{
    // Inside a Wayland session an X connection is wanted only when the platform is given as xcb
    // explicitly, not left empty.
    return onXcb(qtPlatform) && (!inWaylandSession() || !qtPlatform.empty());
}

bool inWaylandSession()
{
    const char *session = std::getenv("XDG_SESSION_TYPE");
    return (session && strcasecmp(session, "wayland") == 0) || isSet("WAYLAND_DISPLAY");
}

std::string qtPlatformAsked()
{
    const char *asked = std::getenv("QT_QPA_PLATFORM");
    return asked ? std::string(asked) : std::string();
}

bool onXcb(std::string_view qtPlatform)
{
    // An empty platform counts, since Qt would then choose; so does any value beginning with xcb.
    return qtPlatform.empty() || startsWith(qtPlatform, "xcb");
}

PlannedOutput findPrimaryOutput(const CompositorConnection *compositor, xcb_connection_t *x11)
{
    PlannedOutput primary;
    if (compositor) {
        // KDE's primary output wins; when the compositor names one, its shown size goes with it
        // and the X server is not asked.
        primary.choice.name = compositor->kdePrimaryOutput();
        if (!primary.choice.name.empty()) {
            primary.size = compositor->shownSize(primary.choice.name);
            return primary;
        }
    }
    if (!x11 || xcb_connection_has_error(x11))
        return primary;
    try {
        // Built on the caller's connection, which this display leaves open when it is destroyed.
        const XcbDisplay display(x11, displayScreenNumber());
        const PixelRect rect = display.primaryRect();
        if (!rect.isEmpty())
            primary.choice.point = {rect.x + rect.width / 2, rect.y + rect.height / 2};
        return primary;
    } catch (const Failure &) {
        // A server whose pixels the X11 grab does not take still has outputs; the first it is.
        return primary;
    }
}

std::vector<Screen> listScreens(const CapturePlan &plan, xcb_connection_t *x11)
{
    std::vector<Screen> screens;
    // The portal's picture is cut by the X server's layout where Qt runs on xcb.
    const bool fromX11 = x11 && !xcb_connection_has_error(x11) && plan.display != XDisplay::None
        && (plan.route == CaptureRoute::X11 || plan.route == CaptureRoute::Portal);
    if (fromX11) {
        try {
            const XcbDisplay display(x11, displayScreenNumber());
            for (const XcbMonitor &monitor : display.monitors()) {
                const PixelRect &rect = monitor.rect;
                // On X11 the layout and the device use the same pixels, hence equal sizes and
                // scale 1.
                screens.push_back({monitor.name, rect.x, rect.y, rect.width, rect.height,
                                   rect.width, rect.height, 1, monitor.primary});
            }
            // A server without RandR or Xinerama shows its root as one screen.
            if (screens.empty()) {
                const PixelRect root = display.rootRect();
                screens.push_back(
                    {"screen", 0, 0, root.width, root.height, root.width, root.height, 1, true});
            }
        } catch (const Failure &) {
            // A pixel format the X11 code does not read: only Qt's grab takes that screen.
            screens.clear();
        }
        return screens;
    }
    // Qt's route, and a plan without a compositor connection, list nothing.
    if (!plan.compositor || plan.route == CaptureRoute::Qt)
        return screens;
    // The name the compositor gives the plan's choice; an empty one leaves every output unmarked.
    const std::string primary = plan.compositor->chosenName(plan.output.choice);
    for (const OutputDescription &output : plan.compositor->outputs()) {
        Screen screen {output.name,
                       output.x,
                       output.y,
                       output.logicalWidth,
                       output.logicalHeight,
                       output.width,
                       output.height,
                       output.scale,
                       !primary.empty() && output.name == primary};
        // Without a logical size from the compositor, it is derived from the device size:
        // 2880x1800 at scale 1.5 gives 1920x1200. With a scale of zero or below, it is left as it
        // came.
        if (screen.layoutWidth <= 0 && screen.scale > 0) {
            screen.layoutWidth = int(std::lround(screen.width / screen.scale));
            screen.layoutHeight = int(std::lround(screen.height / screen.scale));
        }
        screens.push_back(std::move(screen));
    }
    return screens;
}

bool chooseScreen(CapturePlan &plan, const std::vector<Screen> &screens, const std::string &name)
{
    for (const Screen &screen : screens) {
        if (screen.name != name)
            continue;
        plan.screen = screen;
        // The named screen replaces the primary: no point, and its device size only where known,
        // so a size left over from the primary output never carries over to it.
        plan.output.choice = OutputChoice {name, std::nullopt, true};
        plan.output.size.reset();
        if (screen.width > 0 && screen.height > 0)
            plan.output.size = std::pair {screen.width, screen.height};
        return true;
    }
    return false;
}

std::string screenLine(const Screen &screen)
{
    // Two decimals at most, written without the locale's decimal separator.
    const long hundredths = std::lround(screen.scale * 100);
    std::string scale = std::to_string(hundredths / 100);
    if (const long fraction = hundredths % 100; fraction != 0) {
        scale += '.';
        scale += char('0' + fraction / 10);
        if (fraction % 10)
            scale += char('0' + fraction % 10);
    }
    return screen.name + " " + std::to_string(screen.width) + "x" + std::to_string(screen.height)
        + " at " + std::to_string(screen.x) + "," + std::to_string(screen.y) + " scale " + scale
        + (screen.primary ? " primary" : "");
}

} // namespace velkrand
