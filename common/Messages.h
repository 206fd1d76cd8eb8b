// SPDX-License-Identifier: MIT
#pragma once

// The texts of failures that more than one place raises, written once.
namespace velkrand::messages {

inline constexpr const char *outOfSystemResources = "Out of system resources";
inline constexpr const char *outOfMemory = "Out of memory";
inline constexpr const char *connectionLost = "The connection to the X server was lost";
inline constexpr const char *compositorLost = "The connection to the Wayland compositor was lost";
inline constexpr const char *screenshotCancelled = "The screenshot was cancelled";
// Follows a message that names what of the desktop session cannot be found.
inline constexpr const char *outsideSessionHint
    = "Started outside the desktop session (from cron, or as a system or user service), the "
      "program needs the session's WAYLAND_DISPLAY or DISPLAY, XDG_RUNTIME_DIR and "
      "DBUS_SESSION_BUS_ADDRESS; a user service of the session gets them once "
      "\"systemctl --user import-environment WAYLAND_DISPLAY DISPLAY XDG_RUNTIME_DIR "
      "DBUS_SESSION_BUS_ADDRESS\" has run in it";
// A failure that says nothing of itself.
inline constexpr const char *unknownFailure = "Unknown failure";
// Followed by the number of seconds waited.
inline constexpr const char *portalTimeoutPrefix
    = "The desktop portal did not answer the screenshot request within ";

} // namespace velkrand::messages
