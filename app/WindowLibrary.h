// SPDX-License-Identifier: MIT
#pragma once

#include "KWinEntry.h"
#include "WindowEntry.h"

namespace velkrand {

// Loads the window library from beside the command and returns its entry point of that name;
// prints why and returns null when it cannot.
void *windowLibraryEntry(const char *name);

// The same for the module that takes KWin's picture.
void *kwinLibraryEntry(const char *name);

} // namespace velkrand
