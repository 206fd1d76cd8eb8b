// SPDX-License-Identifier: MIT
#include "DisplayProblem.h"

#include "CaptureRoute.h"
#include "Messages.h"

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velkrand {

namespace {

// Checks, before Qt starts, whether a display can be reached and painted on, and turns what is
// wrong into one line for the user. displayProblem reads QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY: when the platform is not xcb it leaves the check to Qt. Without DISPLAY, it
// defers to the Wayland check or names the missing session variables. With DISPLAY, it connects
// once, reads the depth of the screen DISPLAY names, and disconnects. The reachability checks only
// try a connection and close it.
constexpr int minimumDepth = 15;

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// What else of the session's environment is missing, as " (nor A, B)"; empty when nothing is.
std::string alsoMissing()
{
    std::string missing;
    for (const char *name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (!isSet(name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    // With only DBUS_SESSION_BUS_ADDRESS missing this gives " (nor DBUS_SESSION_BUS_ADDRESS)";
    // with both missing, " (nor XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS)".
    return missing.empty() ? missing : " (nor " + missing + ")";
}

} // namespace

std::optional<std::string> waylandProblem()
{
    const char *waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    // Only a compositor name that is not a path, with XDG_RUNTIME_DIR unset, is reported here;
    // everything else is left for the connection attempt to show.
    if (!waylandDisplay || !*waylandDisplay || waylandDisplay[0] == '/' || isSet("XDG_RUNTIME_DIR"))
        return std::nullopt;
    return std::string("cannot reach the Wayland compositor: WAYLAND_DISPLAY is \"")
        + waylandDisplay + "\" but XDG_RUNTIME_DIR, where its socket is, is not set. "
        + messages::outsideSessionHint;
}

bool xServerReachable(const char *name)
{
    xcb_connection_t *connection = xcb_connect(name, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    // xcb_connect returns a connection object even on failure, so it is disconnected either way.
    xcb_disconnect(connection);
    return reached;
}

bool compositorReachable(const char *name)
{
    std::string path = name ? name : "";
    if (path.empty())
        return false;
    if (path.front() != '/') {
        if (!isSet("XDG_RUNTIME_DIR"))
            return false;
        path = std::string(std::getenv("XDG_RUNTIME_DIR")) + '/' + path;
    }
    sockaddr_un address {};
    // A path that, with its terminator, would not fit in sun_path counts as unreachable rather
    // than being cut short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached = fd >= 0
        && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return reached;
}

std::optional<std::string> displayProblem()
{
    const std::string qtPlatform = qtPlatformAsked();
    if (!onXcb(qtPlatform))
        return std::nullopt; // Qt was told what to use; let it report its own problems.
    const char *x11 = std::getenv("DISPLAY");
    const char *waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    // WAYLAND_DISPLAY counts only when Qt chooses its platform itself; when xcb is asked for, only
    // the X server matters.
    const bool wayland = waylandDisplay && *waylandDisplay && qtPlatform.empty();
    if (!x11 || !*x11) {
        if (wayland)
            return waylandProblem();
        return "no display: neither WAYLAND_DISPLAY nor DISPLAY is set" + alsoMissing() + ". "
            + messages::outsideSessionHint;
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(x11, &screenNumber);
    const bool failed = xcb_connection_has_error(connection) != 0;
    int depth = 0;
    if (!failed) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Walks to the screen DISPLAY names; a number past the server's screens leaves the depth
        // at 0, which is then reported as too few colours.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        depth = screens.rem ? screens.data->root_depth : 0;
    }
    xcb_disconnect(connection);
    // A failed X connection is not reported where Qt may take Wayland instead, and no depth is
    // checked then.
    if (failed && !wayland)
        return std::string("cannot open display \"") + x11 + "\"";
    // Qt paints no window on fewer colours than 15-bit TrueColor gives: it would stay blank.
    if (!failed && depth < minimumDepth)
        return std::string("display \"") + x11 + "\" has " + std::to_string(depth)
            + "-bit colour; at least " + std::to_string(minimumDepth) + "-bit colour is needed";
    return std::nullopt;
}

} // namespace velkrand
