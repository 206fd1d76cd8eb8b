// SPDX-License-Identifier: MIT
#pragma once

namespace velkrand {

// The command with arguments: one screenshot saved with no window, or the help, the version or a
// usage error. Returns the exit code: 0 done, 1 the grab or the save failed, 2 a wrong command
// line (found before anything is grabbed).
int runOneShot(int argc, char *argv[]);

} // namespace velkrand
