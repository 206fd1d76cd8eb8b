// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace velkrand {

// Why no display can be opened, or nothing when one can. Free of Qt, and to be asked before a
// QGuiApplication exists: Qt aborts the process when it cannot connect.
// Started where no desktop can be reached (cron, a service), it names what is missing and how a
// service gets it.
std::optional<std::string> displayProblem();

// Why the Wayland compositor the session names cannot be found (its name given without the
// runtime folder it is in), or nothing; to be asked before the compositor is, as the Wayland
// library would print a line of its own.
std::optional<std::string> waylandProblem();

// Whether a client can connect to the X server of that name, or to the Wayland compositor of
// that name (WAYLAND_DISPLAY's value, in XDG_RUNTIME_DIR unless it is a path).
bool xServerReachable(const char *name);
bool compositorReachable(const char *name);

} // namespace velkrand
