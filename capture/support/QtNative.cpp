// SPDX-License-Identifier: MIT
#include "QtNative.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

namespace velkrand {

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

void tagWithScreenRatio(QImage &picture)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        picture.setDevicePixelRatio(screen->devicePixelRatio());
}

} // namespace velkrand
