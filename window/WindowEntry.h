// SPDX-License-Identifier: MIT
#pragma once
// The window program and the grab through Qt live in a library of their own, which the velkrand
// command loads only on the paths that need Qt's GUI: the window, and a screenshot that the X11
// grab cannot take (Wayland, a refusing X server, an unusual display). A screenshot on X11 so
// never loads Qt at all.

#include "CaptureRoute.h"

#include <string>
#include <vector>

namespace velkrand {

// The window program, started with no arguments; returns the exit code once its window closes.
using WindowMain = int(int argc, char *argv[]);
// One grab as the window takes it, by the route the command's plan chose, encoded at quality as
// the window's save encodes it. program is the command's name (argv[0]). On failure returns false
// with the message the window would show.
using GrabJpeg = bool(const char *program, CapturePlan &plan, int quality,
                      std::vector<unsigned char> &jpeg, std::string &failure);

// Qt's screens, as the command's --list-screens tells them where only Qt sees them: the name,
// the place and size in Qt's layout, the device pixels, the scale and the primary one. On
// failure returns false with the message.
using ListScreens = bool(const char *program, std::vector<Screen> &screens, std::string &failure);

inline constexpr const char *windowMainName = "velkrand_window_main";
inline constexpr const char *grabJpegName = "velkrand_grab_jpeg";
inline constexpr const char *listScreensName = "velkrand_list_screens";

} // namespace velkrand
