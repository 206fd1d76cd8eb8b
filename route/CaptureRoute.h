// SPDX-License-Identifier: MIT
#pragma once
// The one rule for the way a picture of the screen is taken, for the window and the command.

#include "CompositorConnection.h"

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

namespace velkrand {

// In the order they are tried.
enum class CaptureRoute {
    X11, // the X server itself, where it is not XWayland
    Screencopy, // the compositor's own capture, where it offers it to us
    KWin, // KDE Plasma's compositor, through its screenshot interface on the session bus
    Portal, // the desktop portal, on any other desktop
    Qt, // Qt's grab, for the platforms none of these reads (offscreen, VNC, framebuffers)
};

// What the rule decides on.
struct CaptureSituation
{
    // The platform Qt runs on; in the command, before Qt, the one QT_QPA_PLATFORM asks for,
    // empty when Qt chooses.
    std::string qtPlatform;
    bool waylandSession = false; // see inWaylandSession()
    bool readableXServer = false; // an X server is open, and it is not XWayland
    bool screencopyOffered = false; // asked only when the rule needs it
    bool kdeDesktop = false; // the compositor is KWin; asked with the above
};

// The rule itself.
CaptureRoute captureRoute(const CaptureSituation &situation);

// The rule on the running system. x11 is the X connection the program uses (Qt's in the
// window), or null. The compositor is asked over a connection of its own, only when the rule
// comes to it.
//
// For tests only: VELKRAND_CAPTURE_ROUTE=x11, screencopy, kwin, portal or qt forces that route.
CaptureRoute chooseCaptureRoute(std::string_view qtPlatform, xcb_connection_t *x11);

// The route VELKRAND_CAPTURE_ROUTE forces, if it names one.
std::optional<CaptureRoute> forcedCaptureRoute();

// A Wayland session: XDG_SESSION_TYPE says so or WAYLAND_DISPLAY is set. A compositor started
// from a text console leaves the type "tty", so the X server is asked too (isXWayland).
bool inWaylandSession();

// QT_QPA_PLATFORM, empty when unset.
std::string qtPlatformAsked();

// Whether Qt's platform is xcb (or not chosen yet, when Qt would take the X server).
bool onXcb(std::string_view qtPlatform);

// The output the compositor's capture takes: the primary one. Under XWayland (x11 not null)
// the one the X server calls primary, as Qt's screens there say; otherwise the first output,
// which is Qt's primary screen on Wayland.
OutputChoice primaryOutput(xcb_connection_t *x11);

} // namespace velkrand
