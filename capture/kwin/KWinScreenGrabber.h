// SPDX-License-Identifier: MIT
#pragma once

#include "CaptureRoute.h"
#include "KWinScreenshot.h"
#include "ScreenGrabber.h"

#include <QString>

#include <chrono>
#include <optional>

namespace velkrand {

// The grab on KDE Plasma: KWin's own picture of the primary output (its screenshot interface
// on the session bus), at the output's device resolution and without the pointer, its raw
// pixels sent through a pipe. KWin lets in only programs whose installed desktop entry asks for
// the interface; where it refuses, or does not offer it, the grab is GrabRefused, for the
// portal to take over. The wait blocks the calling thread and gives up after the timeout.
class KWinScreenGrabber final : public ScreenGrabber
{
public:
    // output: KWin's name of the output to take; empty for KDE's primary one. planned: the
    // primary output as the route rule just found it, for the first grab.
    explicit KWinScreenGrabber(std::chrono::milliseconds timeout = kwinTimeout, QString output = {},
                               std::optional<PlannedOutput> planned = std::nullopt);
    QImage grabPrimaryScreen() override;

private:
    std::chrono::milliseconds timeout;
    QString output;
    std::optional<PlannedOutput> planned;
};

} // namespace velkrand
