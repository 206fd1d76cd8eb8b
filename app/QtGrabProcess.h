// SPDX-License-Identifier: MIT
#pragma once

#include "CaptureRoute.h"

#include <vector>

namespace velkrand {

// The grab through Qt (the window library's velkrand_grab_jpeg), in a child process of its own:
// Qt ends a process it cannot start (no display, too few descriptors, too little memory) with
// abort(), GLib with a trap, and a display that goes away midway can crash it. The child's death
// becomes one message naming the cause: the display that went away, the limit that bit, or
// what Qt or GLib said last. Returns the JPEG; throws Failure, or Abort where the child said
// why itself (a window library that cannot be loaded).
std::vector<unsigned char> grabThroughQt(const char *program, CapturePlan &plan, int quality);

// Qt's screens, as the window library lists them, in a child process of its own as above.
std::vector<Screen> listScreensThroughQt(const char *program);

} // namespace velkrand
