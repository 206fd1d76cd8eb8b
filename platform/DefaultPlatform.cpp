// SPDX-License-Identifier: MIT
#include "Platform.h"

#include "Failure.h"
#include "FallbackScreenGrabber.h"
#include "PortalScreenGrabber.h"
#include "QtSaveDialog.h"
#include "QtScreenGrabber.h"
#include "QtWindowControl.h"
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

// Under XWayland Qt runs on xcb, but the root window holds only the X clients' windows: the
// rest of the desktop is black there. The session variable is not always set (a compositor
// started from a text console leaves "tty"), so the server is asked too.
bool underWayland()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE")
                .compare(QLatin1String("wayland"), Qt::CaseInsensitive)
            == 0
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && isXWayland(x11->connection());
}

std::unique_ptr<ScreenGrabber> makeGrabber()
{
    const QString qpa = QGuiApplication::platformName();
    if (qpa == QLatin1String("xcb") && !underWayland()) {
        try {
            // An X server that keeps clients from reading the screen may leave the portal open.
            return std::make_unique<FallbackScreenGrabber>(std::make_unique<XcbScreenGrabber>(),
                [] { return std::make_unique<PortalScreenGrabber>(); });
        } catch (const ColormappedScreen &refusal) {
            // Qt's grab, too, would read the pixel values past the colormap.
            return std::make_unique<RefusingScreenGrabber>(refusal.what());
        } catch (const Failure &) {
            // A pixel format the direct grab cannot hand out as it is: Qt converts it.
            return std::make_unique<QtScreenGrabber>();
        }
    }
    if (qpa == QLatin1String("xcb") || qpa.startsWith(QLatin1String("wayland")))
        return std::make_unique<PortalScreenGrabber>();
    // Other platforms (offscreen, VNC, framebuffers) read their own screens.
    return std::make_unique<QtScreenGrabber>();
}

} // namespace

std::unique_ptr<Platform> makeDefaultPlatform()
{
    auto platform = std::make_unique<Platform>();
    platform->grabber = makeGrabber();
    platform->pause = std::make_unique<ThreadPause>();
    platform->windows = std::make_unique<QtWindowControl>();
    platform->saveDialog = std::make_unique<QtSaveDialog>();
    return platform;
}

} // namespace velkrand
