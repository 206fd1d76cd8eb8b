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

CaptureRoute chooseCaptureRoute(std::string_view qtPlatform, xcb_connection_t *x11)
{
    if (const std::optional<CaptureRoute> forced = forcedCaptureRoute())
        return *forced;
    CaptureSituation situation;
    situation.qtPlatform = std::string(qtPlatform);
    situation.waylandSession = inWaylandSession();
    situation.readableXServer = onXcb(qtPlatform) && !situation.waylandSession && x11
        && !xcb_connection_has_error(x11) && !isXWayland(x11);
    CaptureRoute route = captureRoute(situation);
    if (route == CaptureRoute::Portal) {
        try {
            const std::unique_ptr<CompositorConnection> compositor = CompositorConnection::connect();
            situation.screencopyOffered = compositor && compositor->offered();
            situation.kdeDesktop = compositor && compositor->kdeDesktop();
        } catch (const Failure &) {
            // A compositor that does not answer offers nothing; the portal says what it can.
        }
        route = captureRoute(situation);
    }
    return route;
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

OutputChoice primaryOutput(xcb_connection_t *x11)
{
    OutputChoice choice;
    if (!x11 || xcb_connection_has_error(x11))
        return choice;
    try {
        const XcbDisplay display(x11, displayScreenNumber());
        const PixelRect primary = display.primaryRect();
        if (!primary.isEmpty())
            choice.point = {primary.x + primary.width / 2, primary.y + primary.height / 2};
    } catch (const Failure &) {
        // A server whose pixels the X11 grab does not take still has outputs; the first it is.
    }
    return choice;
}

} // namespace velkrand
