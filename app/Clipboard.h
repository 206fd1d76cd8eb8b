// SPDX-License-Identifier: MIT
#pragma once
// The command's picture on the clipboard, served by a background process of its own.

#include "ClipboardOffer.h"

#include <cstdint>
#include <vector>

namespace velkrand {

enum class ClipboardOwner : std::uint8_t {
    X11, // the X server's CLIPBOARD selection
    Wayland, // the seat's selection, through the compositor's data control
};

// Starts a process that holds the clipboard with offers until another program takes it, and
// returns once it holds it; nothing of it stays in the caller's way (no open descriptor of the
// caller's, no working folder). Throws Failure with what it said when it could not.
void serveClipboardInBackground(ClipboardOwner owner, const std::vector<ClipboardOffer> &offers);

} // namespace velkrand
