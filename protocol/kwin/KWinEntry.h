// SPDX-License-Identifier: MIT
#pragma once
// The command takes KWin's picture through the bus library in a module of its own, which it
// loads only on KWin's route: linked into the command, the library and the ones it needs would
// be loaded on every route, and the X11 grab needs none of them.

#include "KWinScreenshot.h"

#include <chrono>
#include <string>

namespace velkrand {

// KWin's picture of the output it calls output (captureKWinScreen). On failure returns false
// with the message, and refused set where the portal may still take the picture.
using GrabKWin = bool(const std::string &output, std::chrono::milliseconds timeout,
                      KWinFrame &frame, std::string &failure, bool &refused);

inline constexpr const char *grabKWinName = "velkrand_grab_kwin";

} // namespace velkrand
