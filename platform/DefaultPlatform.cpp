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

#include <functional>
#include <optional>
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

// The portal's grab, of the screen the plan names or of the primary one.
std::function<std::unique_ptr<ScreenGrabber>()> portalGrabberMaker(const CapturePlan &plan)
{
    std::optional<PortalScreenGrabber::NamedScreen> named;
    if (plan.screen) {
        const Screen &screen = *plan.screen;
        named = PortalScreenGrabber::NamedScreen {
            QString::fromStdString(screen.name),
            QRect(screen.x, screen.y, screen.layoutWidth, screen.layoutHeight),
            screen.layoutWidth > 0 ? qreal(screen.width) / screen.layoutWidth : 1};
    }
    return
        [named] { return std::make_unique<PortalScreenGrabber>(std::chrono::seconds(60), named); };
}

std::unique_ptr<ScreenGrabber> makeGrabber(CapturePlan plan)
{
    const auto makePortalGrabber = portalGrabberMaker(plan);
    const QString screenName = plan.screen ? QString::fromStdString(plan.screen->name) : QString();
    switch (plan.route) {
    case CaptureRoute::X11:
        try {
            // An X server that keeps clients from reading the screen may leave the portal open.
            auto direct = std::make_unique<XcbScreenGrabber>();
            if (plan.screen)
                direct->takeRect(
                    QRect(plan.screen->x, plan.screen->y, plan.screen->width, plan.screen->height));
            return std::make_unique<FallbackScreenGrabber>(std::move(direct), makePortalGrabber);
        } catch (const ColormappedScreen &refusal) {
            // Qt's grab, too, would read the pixel values past the colormap.
            return std::make_unique<RefusingScreenGrabber>(refusal.what());
        } catch (const Failure &) {
            // A pixel format the direct grab cannot hand out as it is: Qt converts it.
            return std::make_unique<QtScreenGrabber>(screenName);
        }
    case CaptureRoute::Screencopy:
        // A frame in a form we do not read leaves the portal.
        return std::make_unique<FallbackScreenGrabber>(
            std::make_unique<ScreencopyScreenGrabber>(std::move(plan)), makePortalGrabber);
    case CaptureRoute::KWin: {
        // KWin lets in only the installed program; the portal takes the rest.
        const bool planned = plan.compositor || plan.screen;
        return std::make_unique<FallbackScreenGrabber>(
            std::make_unique<KWinScreenGrabber>(kwinTimeout, QString(),
                                                planned ? std::optional(std::move(plan.output))
                                                        : std::nullopt),
            makePortalGrabber);
    }
    case CaptureRoute::Portal:
        if (!plan.refused.empty())
            return std::make_unique<FallbackScreenGrabber>(std::move(plan.refused),
                                                           makePortalGrabber);
        return makePortalGrabber();
    case CaptureRoute::Qt:
        break;
    }
    return std::make_unique<QtScreenGrabber>(screenName);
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
