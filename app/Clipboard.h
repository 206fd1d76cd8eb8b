// SPDX-License-Identifier: MIT
#pragma once
// The command's picture on the clipboard, served by a background process of its own.

#include "XcbClipboard.h"

#include <vector>

namespace velkrand {

// Starts a process that holds the clipboard with offers until another program takes it, and
// returns once it holds it; nothing of it stays in the caller's way (no open descriptor of the
// caller's, no working folder). Throws Failure with what it said when it could not.
void serveClipboardInBackground(const std::vector<ClipboardOffer> &offers);

} // namespace velkrand
