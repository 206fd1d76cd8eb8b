// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

namespace velkrand {

// Reads the primary display's pixels as they stand now. Each capture route is one of these.
class ScreenGrabber
{
public:
    virtual ~ScreenGrabber() = default;
    // A complete picture of the primary display in the display's own format, at its device
    // resolution; throws Failure (or Abort) instead of returning a partial or empty picture.
    virtual QImage grabPrimaryScreen() = 0;
};

} // namespace velkrand
