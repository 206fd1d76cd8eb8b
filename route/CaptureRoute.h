// SPDX-License-Identifier: MIT
#pragma once
// The one rule for the way a picture of the screen is taken, for the window and the command.

#include "CompositorConnection.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkrand {

// In the order they are tried.
enum class CaptureRoute : std::uint8_t {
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

// An X11 session: Qt takes an X server (see onXcb) outside a Wayland session. Only there is X11
// the desktop's own protocol, whose root may be read and whose clipboard a program without a
// window may hold.
bool inX11Session(std::string_view qtPlatform, bool waylandSession);

// How the X display the program uses was found.
enum class XDisplay : std::uint8_t {
    None, // no connection, or a broken one
    Readable, // an X server whose root window holds what the screen shows
    XWayland, // its root holds only the X clients' windows
};

// The output a compositor's route takes, as the rule found it: the primary one, or the one the
// user named.
struct PlannedOutput
{
    OutputChoice choice;
    // Its device pixels (its mode, turned), where the compositor told them.
    std::optional<std::pair<int, int>> size;
};

// An output of the desktop as the plan's route sees it, for --list-screens and --screen.
struct Screen
{
    std::string name; // RandR's monitor name on X11, the compositor's output name on Wayland
    // Its place in the desktop, in the units the route lays the desktop out in: the X server's
    // pixels where the screens come from it, else the compositor's logical pixels.
    int x = 0;
    int y = 0;
    int layoutWidth = 0;
    int layoutHeight = 0;
    int width = 0; // its device pixels
    int height = 0;
    double scale = 1;
    bool primary = false;
};

// What the rule decided, handed on to whatever grabs: nothing later asks again.
struct CapturePlan
{
    CaptureRoute route = CaptureRoute::Portal;
    XDisplay display = XDisplay::None;
    PlannedOutput output; // for the compositor's routes
    // The connection the rule asked the compositor on, left open for a grab that follows at
    // once (the command's); null where the compositor was not asked.
    std::shared_ptr<CompositorConnection> compositor;
    // Why the route first chosen refused, where the plan has turned to the portal since.
    std::string refused;
    // The output the user named, where one was (chooseScreen()): every route takes it instead
    // of the primary one.
    std::optional<Screen> screen;
};

// The rule on the running system. x11 is the X connection the program uses (Qt's in the
// window), or null. The compositor is asked over a connection of its own, only when the rule
// comes to it.
//
// For tests only: VELKRAND_CAPTURE_ROUTE=x11, screencopy, kwin, portal or qt forces that route.
CapturePlan planCapture(std::string_view qtPlatform, xcb_connection_t *x11);

// Whether the program should open an X connection of its own for the rule (the command, before
// Qt): where X11 may be read directly, and under XWayland when Qt is told to take it, where the
// X server names the primary output.
bool x11Wanted(std::string_view qtPlatform);

// The route VELKRAND_CAPTURE_ROUTE forces, if it names one.
std::optional<CaptureRoute> forcedCaptureRoute();

// A Wayland session: XDG_SESSION_TYPE says so or WAYLAND_DISPLAY is set. A compositor started
// from a text console leaves the type "tty", so the X server is asked too (isXWayland).
bool inWaylandSession();

// QT_QPA_PLATFORM, empty when unset.
std::string qtPlatformAsked();

// Whether Qt's platform is xcb (or not chosen yet, when Qt would take the X server).
bool onXcb(std::string_view qtPlatform);

// The primary output for the compositor's routes, answered here alone: on KDE Plasma the first
// of KDE's order (with its mode), natively and under XWayland alike; elsewhere under XWayland (x11
// not null) the one the X server calls primary, as Qt's screens there say; otherwise the first
// output, which is Qt's primary screen on Wayland.
PlannedOutput findPrimaryOutput(const CompositorConnection *compositor, xcb_connection_t *x11);

// The outputs the plan's route would take, as the desktop names them, the primary marked by the
// same rule the route follows: the X server's monitors where the picture comes from the X
// server or is cut by its layout (X11, and the portal where Qt runs on xcb, x11 not null), the
// compositor's outputs on its routes. Empty where neither tells (Qt's route).
std::vector<Screen> listScreens(const CapturePlan &plan, xcb_connection_t *x11);

// The output named name among screens, made the one the plan's grab takes; false where there
// is none of that name.
bool chooseScreen(CapturePlan &plan, const std::vector<Screen> &screens, const std::string &name);

// One line of --list-screens: "HDMI-1 1920x1080 at 0,0 scale 1.5 primary".
std::string screenLine(const Screen &screen);

} // namespace velkrand
