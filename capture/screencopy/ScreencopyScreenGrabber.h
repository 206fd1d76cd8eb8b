// SPDX-License-Identifier: MIT
#pragma once

#include "CaptureRoute.h"
#include "ScreenGrabber.h"

#include <optional>

namespace velkrand {

// The grab on compositors that copy an output's picture for their clients (wlroots' screen
// copy): the primary output at its own device resolution and transform, without the pointer.
// Each grab opens a connection of its own (the first may take the route rule's), so that none of
// Qt's events are dispatched while it waits. A frame offered only in a form we do not read is
// GrabRefused, for the portal to take over.
class ScreencopyScreenGrabber final : public ScreenGrabber
{
public:
    // planned: the route rule's decision, when the grab follows it at once.
    explicit ScreencopyScreenGrabber(std::optional<CapturePlan> planned = std::nullopt);
    QImage grabPrimaryScreen() override;

private:
    std::optional<CapturePlan> planned;
};

} // namespace velkrand
