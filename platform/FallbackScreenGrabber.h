// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

#include <functional>
#include <memory>
#include <string>

namespace velkrand {

// Grabs the direct way while the display allows it; once the display refuses (GrabRefused), every
// grab goes through the fallback instead, made on first need: the desktop portal, which a desktop
// may offer where its X server keeps clients from reading the screen, its compositor copies the
// screen only in a form we do not read, or KWin lets in only its installed programs.
class FallbackScreenGrabber final : public ScreenGrabber
{
public:
    FallbackScreenGrabber(std::unique_ptr<ScreenGrabber> direct,
                          std::function<std::unique_ptr<ScreenGrabber>()> makeFallback);
    // Where the direct way has refused already (the command's grab, before it came here).
    FallbackScreenGrabber(std::string refusal,
                          std::function<std::unique_ptr<ScreenGrabber>()> makeFallback);

    QImage grabPrimaryScreen() override;

    bool usesFallback() const { return !refusal.empty(); }

private:
    std::unique_ptr<ScreenGrabber> direct;
    std::function<std::unique_ptr<ScreenGrabber>()> makeFallback;
    std::unique_ptr<ScreenGrabber> fallback;
    std::string refusal; // why the direct grab was refused, once it was
};

} // namespace velkrand
