// SPDX-License-Identifier: MIT
#pragma once

// The texts of failures that more than one place raises, written once.
namespace velkrand::messages {

inline constexpr const char *outOfSystemResources = "Out of system resources";
inline constexpr const char *outOfMemory = "Out of memory";
inline constexpr const char *connectionLost = "The connection to the X server was lost";
inline constexpr const char *screenshotCancelled = "The screenshot was cancelled";
// A failure that says nothing of itself.
inline constexpr const char *unknownFailure = "Unknown failure";
// Followed by the number of seconds waited.
inline constexpr const char *portalTimeoutPrefix
    = "The desktop portal did not answer the screenshot request within ";

} // namespace velkrand::messages
