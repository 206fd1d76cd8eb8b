// SPDX-License-Identifier: MIT
#include "DisplayProblem.h"

#include "CaptureRoute.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace velkrand {

namespace {

constexpr int minimumDepth = 15;

} // namespace

std::optional<std::string> displayProblem()
{
    const std::string qtPlatform = qtPlatformAsked();
    if (!onXcb(qtPlatform))
        return std::nullopt; // Qt was told what to use; let it report its own problems.
    const char *x11 = std::getenv("DISPLAY");
    const char *waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    const bool wayland = waylandDisplay && *waylandDisplay && qtPlatform.empty();
    if (!x11 || !*x11) {
        if (wayland)
            return std::nullopt;
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(x11, &screenNumber);
    const bool failed = xcb_connection_has_error(connection) != 0;
    int depth = 0;
    if (!failed) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        depth = screens.rem ? screens.data->root_depth : 0;
    }
    xcb_disconnect(connection);
    if (failed && !wayland)
        return std::string("cannot open display \"") + x11 + "\"";
    // Qt paints no window on fewer colours than 15-bit TrueColor gives: it would stay blank.
    if (!failed && depth < minimumDepth)
        return std::string("display \"") + x11 + "\" has " + std::to_string(depth)
            + "-bit colour; at least " + std::to_string(minimumDepth) + "-bit colour is needed";
    return std::nullopt;
}

} // namespace velkrand
