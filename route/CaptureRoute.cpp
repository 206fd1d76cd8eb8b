// SPDX-License-Identifier: MIT
#include "CaptureRoute.h"

#include "XcbDisplay.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace velkrand {

namespace {

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

bool isSet(const char *variable)
{
    const char *value = std::getenv(variable);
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
    if (onXcb(qt) && !situation.waylandSession && situation.readableXServer)
        return CaptureRoute::X11;
    if (situation.screencopyOffered)
        return CaptureRoute::Screencopy;
    // KWin itself decides whether we may (the grab falls back to the portal where not).
    if (situation.kdeDesktop)
        return CaptureRoute::KWin;
    return CaptureRoute::Portal;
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
    return std::nullopt;
}

CapturePlan planCapture(std::string_view qtPlatform, xcb_connection_t *x11)
{
    CapturePlan plan;
    if (x11 && !xcb_connection_has_error(x11))
        plan.display = isXWayland(x11) ? XDisplay::XWayland : XDisplay::Readable;
    CaptureSituation situation;
    situation.qtPlatform = std::string(qtPlatform);
    situation.waylandSession = inWaylandSession();
    situation.readableXServer
        = onXcb(qtPlatform) && !situation.waylandSession && plan.display == XDisplay::Readable;
    const std::optional<CaptureRoute> forced = forcedCaptureRoute();
    plan.route = forced ? *forced : captureRoute(situation);
    const bool compositorsRoute = plan.route == CaptureRoute::Screencopy
        || plan.route == CaptureRoute::KWin || plan.route == CaptureRoute::Portal;
    if (compositorsRoute) {
        plan.compositor = answeringCompositor();
        if (!forced && plan.compositor) {
            situation.screencopyOffered = plan.compositor->offered();
            situation.kdeDesktop = plan.compositor->kdeDesktop();
            plan.route = captureRoute(situation);
        }
        plan.primary = findPrimaryOutput(plan.compositor.get(),
                                         plan.display == XDisplay::XWayland ? x11 : nullptr);
    }
    return plan;
}

bool x11Wanted(std::string_view qtPlatform)
{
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
    return qtPlatform.empty() || startsWith(qtPlatform, "xcb");
}

PrimaryOutput findPrimaryOutput(const CompositorConnection *compositor, xcb_connection_t *x11)
{
    PrimaryOutput primary;
    if (compositor) {
        primary.choice.name = compositor->kdePrimaryOutput();
        if (!primary.choice.name.empty()) {
            primary.size = compositor->shownSize(primary.choice.name);
            return primary;
        }
    }
    if (!x11 || xcb_connection_has_error(x11))
        return primary;
    try {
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

} // namespace velkrand
