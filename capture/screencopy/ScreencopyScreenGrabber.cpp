// SPDX-License-Identifier: MIT
#include "ScreencopyScreenGrabber.h"

#include "CaptureRoute.h"
#include "Messages.h"
#include "CompositorConnection.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>

namespace velkrand {

namespace {

// The output Qt calls primary: by its name on Wayland, where Qt names screens as the
// compositor does; under XWayland the one the X server calls primary.
OutputChoice qtPrimaryOutput()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        OutputChoice choice;
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            choice.name = screen->name().toStdString();
        return choice;
    }
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return primaryOutput(x11 ? x11->connection() : nullptr);
}

} // namespace

QImage ScreencopyScreenGrabber::grabPrimaryScreen()
{
    const std::unique_ptr<CompositorConnection> compositor = CompositorConnection::connect();
    if (!compositor)
        throw GrabRefused("No Wayland compositor to connect to");
    const std::unique_ptr<ScreencopyFrame> frame = compositor->capture(qtPrimaryOutput());
    QImage picture(frame->width(), frame->height(), QImage::Format_RGB32);
    if (picture.isNull())
        throw Failure(messages::outOfMemory);
    for (int y = 0; y < picture.height(); ++y)
        frame->row(y, reinterpret_cast<std::uint32_t *>(picture.scanLine(y)));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        picture.setDevicePixelRatio(screen->devicePixelRatio());
    return picture;
}

} // namespace velkrand
