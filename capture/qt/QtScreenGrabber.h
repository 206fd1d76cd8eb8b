// SPDX-License-Identifier: MIT
#pragma once

#include "ScreenGrabber.h"

namespace velkrand {

// Qt's own screen grab: portable, but on X11 it reads the frame over the X socket.
class QtScreenGrabber final : public ScreenGrabber
{
public:
    QImage grabPrimaryScreen() override;
};

} // namespace velkrand
