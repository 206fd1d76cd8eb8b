// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace velkrand {

// Why no display can be opened, or nothing when one can. Free of Qt, and to be asked before a
// QGuiApplication exists: Qt aborts the process when it cannot connect.
std::optional<std::string> displayProblem();

} // namespace velkrand
