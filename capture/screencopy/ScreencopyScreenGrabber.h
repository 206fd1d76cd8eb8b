// SPDX-License-Identifier: MIT
#pragma once

#include "ScreenGrabber.h"

namespace velkrand {

// The grab on compositors that copy an output's picture for their clients (wlroots' screen
// copy): the primary output at its own device resolution and transform, without the pointer.
// Each grab opens a connection of its own, so that none of Qt's events are dispatched while it
// waits. A frame offered only in a form we do not read is GrabRefused, for the portal to take
// over.
class ScreencopyScreenGrabber final : public ScreenGrabber
{
public:
    QImage grabPrimaryScreen() override;
};

} // namespace velkrand
