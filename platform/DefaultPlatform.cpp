// SPDX-License-Identifier: MIT
#include "Platform.h"

#include "FallbackScreenGrabber.h"
#include "Failure.h"
#include "PortalScreenGrabber.h"
#include "QtSaveDialog.h"
#include "QtScreenGrabber.h"
#include "QtWindowControl.h"
#include "ThreadPause.h"
#include "XcbDisplay.h"
#include "XcbScreenGrabber.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <string>
#include <utility>

namespace velkrand {

namespace {

constexpr int minimumDepth = 15;

// Says on every grab why there is no picture.
class RefusingScreenGrabber final : public ScreenGrabber
{
public:
    explicit RefusingScreenGrabber(std::string reason) : reason(std::move(reason)) { }
    QImage grabPrimaryScreen() override { throw Failure(reason); }

private:
    std::string reason;
};

// Under XWayland Qt runs on xcb, but the root window holds only the X clients' windows: the
// rest of the desktop is black there. The session variable is not always set (a compositor
// started from a text console leaves "tty"), so the server is asked too.
bool underWayland()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"),
            Qt::CaseInsensitive)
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

std::optional<QString> displayProblem()
{
    const QByteArray forced = qgetenv("QT_QPA_PLATFORM");
    if (!forced.isEmpty() && !forced.startsWith("xcb"))
        return std::nullopt; // Qt was told what to use; let it report its own problems.
    const QByteArray x11 = qgetenv("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && forced.isEmpty();
    if (x11.isEmpty()) {
        if (wayland)
            return std::nullopt;
        return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    }
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(x11.constData(), &screenNumber);
    const bool failed = xcb_connection_has_error(connection) != 0;
    int depth = 0;
    if (!failed) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        depth = screens.rem ? screens.data->root_depth : 0;
    }
    xcb_disconnect(connection);
    if (failed && !wayland)
        return QStringLiteral("cannot open display \"%1\"").arg(QString::fromLocal8Bit(x11));
    // Qt paints no window on fewer colours than 15-bit TrueColor gives: it would stay blank.
    if (!failed && depth < minimumDepth)
        return QStringLiteral("display \"%1\" has %2-bit colour; at least %3-bit colour is needed")
            .arg(QString::fromLocal8Bit(x11))
            .arg(depth)
            .arg(minimumDepth);
    return std::nullopt;
}

} // namespace velkrand
