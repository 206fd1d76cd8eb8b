// SPDX-License-Identifier: MIT
#include "QtNative.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client-core.h>
#include <xcb/xcb.h>

namespace velkrand {

// Qt reports "wayland" or a name that goes on from it, such as "wayland-egl", so any name starting
// with it counts.
bool qtOnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool qtOnXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

xcb_connection_t *qtX11Connection()
{
    // Before a QGuiApplication exists qGuiApp is null, and on a platform other than xcb the X11
    // interface is null, so both give a null connection.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

wl_display *qtWaylandDisplay()
{
    if (!qGuiApp || !qtOnWayland())
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    return static_cast<wl_display *>(
        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
}

QtDisplayState qtDisplayState()
{
    int error = 0;
    // The X connection is asked first. A Wayland error is mapped to XCB_CONN_ERROR so that it
    // reads as Lost. With neither connection the error stays 0 and the state is Connected.
    if (xcb_connection_t *x11 = qtX11Connection())
        error = xcb_connection_has_error(x11);
    else if (wl_display *wayland = qtWaylandDisplay())
        error = wl_display_get_error(wayland) != 0 ? XCB_CONN_ERROR : 0;
    // For example, XCB_CONN_CLOSED_MEM_INSUFFICIENT gives OutOfMemory, and any other nonzero code,
    // such as XCB_CONN_ERROR, gives Lost.
    return error == 0                               ? QtDisplayState::Connected
        : error == XCB_CONN_CLOSED_MEM_INSUFFICIENT ? QtDisplayState::OutOfMemory
                                                    : QtDisplayState::Lost;
}

void tagWithScreenRatio(QImage &picture)
{
    // Without a primary screen the picture keeps the ratio it had.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        picture.setDevicePixelRatio(screen->devicePixelRatio());
}

QString qtScreenName(int index)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // An index out of range gives an empty name.
    if (index < 0 || index >= screens.size())
        return {};
    const QString own = screens.at(index)->name();
    // The unnamed screen at index 2 is called "screen-2".
    return own.isEmpty() ? QStringLiteral("screen-%1").arg(index) : own;
}

} // namespace velkrand
