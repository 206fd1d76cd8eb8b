// SPDX-License-Identifier: MIT
#include "DesktopLayout.h"

#include "Failure.h"
#include "KdeOutputOrder.h"
#include "QtNative.h"
#include "XcbDisplay.h"
#include "XcbError.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

namespace velkrand {

namespace {

// Reads the layout straight from the X server in server pixels, so both ratios stay at 1. It is
// empty when Qt holds no X11 connection or the root window's geometry cannot be fetched.
std::optional<DesktopLayout> x11Layout()
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection)
        return std::nullopt;
    try {
        const XcbDisplay display(connection, displayScreenNumber());
        const XcbReply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(
            connection, xcb_get_geometry(connection, display.root()), nullptr));
        if (!root)
            return std::nullopt;
        const PixelRect primary = display.primaryRect();
        // The root window starts at the origin, so its size alone gives the desktop. For example,
        // a 3840x1080 root with the primary at 1920,0 gives the desktop 0,0 3840x1080.
        return DesktopLayout {QRect(0, 0, root->width, root->height),
                              QRect(primary.x, primary.y, primary.width, primary.height), 1};
    } catch (const Failure &) {
        return std::nullopt; // a screen the X11 code does not read: Qt's screens
    }
}

} // namespace

std::optional<DesktopLayout> desktopLayout()
{
    if (qtOnXcb()) {
        if (std::optional<DesktopLayout> layout = x11Layout())
            return layout;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    // KDE Plasma names its primary output; Qt's primary screen is the first one it met.
    if (const QString kde = QString::fromStdString(kdePrimaryOutputOn(qtWaylandDisplay()));
        !kde.isEmpty()) {
        // Every screen is checked, so the last one carrying KDE's name wins; if none matches, Qt's
        // primary stays.
        for (const QScreen *candidate : QGuiApplication::screens()) {
            if (candidate->name() == kde)
                screen = candidate;
        }
    }
    // Qt's screens are in logical units, so both ratios are the screen's device pixel ratio. A
    // 1280x720 screen at ratio 2 is cut as 2560x1440 device pixels.
    return DesktopLayout {screen->virtualGeometry(), screen->geometry(), screen->devicePixelRatio(),
                          screen->devicePixelRatio()};
}

} // namespace velkrand
