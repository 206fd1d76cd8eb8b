// SPDX-License-Identifier: MIT
#pragma once

#include "WindowEntry.h"

namespace velkrand {

// Loads the window library from beside the command and returns its entry point of that name;
// prints why and returns null when it cannot.
void *windowLibraryEntry(const char *name);

} // namespace velkrand
