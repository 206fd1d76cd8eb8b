// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace velkrand {

// The output KDE Plasma makes primary, on Qt's Wayland connection: the first of the order the
// compositor announces with kde_output_order_v1. Qt takes the first wl_output it meets as its
// primary screen instead. Empty on other compositors and platforms. Asked on an event queue of
// its own, so none of Qt's events are dispatched meanwhile.
QString kdePrimaryOutputName();

} // namespace velkrand
