// SPDX-License-Identifier: MIT
#include "Platform.h"

#include "CaptureRoute.h"
#include "Failure.h"
#include "FallbackScreenGrabber.h"
#include "KWinScreenGrabber.h"
#include "PortalScreenGrabber.h"
#include "QtNative.h"
#include "QtSaveDialog.h"
#include "QtScreenGrabber.h"
#include "QtWindowControl.h"
#include "ScreencopyScreenGrabber.h"
#include "ThreadPause.h"
#include "XcbDisplay.h"
#include "XcbScreenGrabber.h"

#include <QGuiApplication>

#include <string>
#include <utility>

namespace velkrand {

namespace {

// Says on every grab why there is no picture.
class RefusingScreenGrabber final : public ScreenGrabber
{
public:
    explicit RefusingScreenGrabber(std::string reason)
        : reason(std::move(reason))
    {
    }
    QImage grabPrimaryScreen() override { throw Failure(reason); }

private:
    std::string reason;
};

std::unique_ptr<ScreenGrabber> makePortalGrabber()
{
    return std::make_unique<PortalScreenGrabber>();
}

std::unique_ptr<ScreenGrabber> makeGrabber(CapturePlan plan)
{
    switch (plan.route) {
    case CaptureRoute::X11:
        try {
            // An X server that keeps clients from reading the screen may leave the portal open.
            return std::make_unique<FallbackScreenGrabber>(std::make_unique<XcbScreenGrabber>(),
                                                           makePortalGrabber);
        } catch (const ColormappedScreen &refusal) {
            // Qt's grab, too, would read the pixel values past the colormap.
            return std::make_unique<RefusingScreenGrabber>(refusal.what());
        } catch (const Failure &) {
            // A pixel format the direct grab cannot hand out as it is: Qt converts it.
            return std::make_unique<QtScreenGrabber>();
        }
    case CaptureRoute::Screencopy:
        // A frame in a form we do not read leaves the portal.
        return std::make_unique<FallbackScreenGrabber>(
            std::make_unique<ScreencopyScreenGrabber>(std::move(plan)), makePortalGrabber);
    case CaptureRoute::KWin:
        // KWin lets in only the installed program; the portal takes the rest.
        return std::make_unique<FallbackScreenGrabber>(
            std::make_unique<KWinScreenGrabber>(
                kwinTimeout, QString(),
                plan.compositor ? std::optional(std::move(plan.primary)) : std::nullopt),
            makePortalGrabber);
    case CaptureRoute::Portal:
        if (!plan.refused.empty())
            return std::make_unique<FallbackScreenGrabber>(std::move(plan.refused),
                                                           makePortalGrabber);
        return makePortalGrabber();
    case CaptureRoute::Qt:
        break;
    }
    return std::make_unique<QtScreenGrabber>();
}

} // namespace

std::unique_ptr<Platform> makeDefaultPlatform()
{
    CapturePlan plan
        = planCapture(QGuiApplication::platformName().toStdString(), qtX11Connection());
    // The window grabs only when asked, later: the outputs it finds then are the ones to take.
    plan.compositor.reset();
    return makeDefaultPlatform(std::move(plan));
}

std::unique_ptr<Platform> makeDefaultPlatform(CapturePlan plan)
{
    auto platform = std::make_unique<Platform>();
    platform->grabber = makeGrabber(std::move(plan));
    platform->pause = std::make_unique<ThreadPause>();
    platform->windows = std::make_unique<QtWindowControl>();
    platform->saveDialog = std::make_unique<QtSaveDialog>();
    return platform;
}

} // namespace velkrand
