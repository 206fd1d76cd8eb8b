// SPDX-License-Identifier: MIT
#include "FallbackScreenGrabber.h"

#include "Failure.h"

#include <utility>

namespace velkrand {

FallbackScreenGrabber::FallbackScreenGrabber(
    std::unique_ptr<ScreenGrabber> direct,
    std::function<std::unique_ptr<ScreenGrabber>()> makeFallback)
    : direct(std::move(direct))
    , makeFallback(std::move(makeFallback))
{
}

FallbackScreenGrabber::FallbackScreenGrabber(
    std::string refusal, std::function<std::unique_ptr<ScreenGrabber>()> makeFallback)
    : makeFallback(std::move(makeFallback))
    , refusal(std::move(refusal))
{
}

QImage FallbackScreenGrabber::grabPrimaryScreen()
{
    if (refusal.empty()) {
        try {
            return direct->grabPrimaryScreen();
        } catch (const GrabRefused &refused) {
            // A policy of the display server: it will refuse the next grab as well.
            refusal = refused.what();
        }
    }
    try {
        if (!fallback)
            fallback = makeFallback();
        return fallback->grabPrimaryScreen();
    } catch (const Failure &failure) {
        // Both ways failed: the user needs to hear of both.
        throw Failure(refusal + "; " + failure.what());
    }
}

} // namespace velkrand
