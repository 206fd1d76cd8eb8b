// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>

namespace velkrand {

// The windows are designed in Verdana and MS Sans Serif at fixed pixel heights; where those
// faces are missing, the nearest installed faces stand in at the same heights.
QFont verdana(int pixelHeight, bool bold = false);
QFont msSansSerif(int pixelHeight);

} // namespace velkrand
