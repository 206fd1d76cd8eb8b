// SPDX-License-Identifier: MIT
#include "Platform.h"

#include "QtSaveDialog.h"
#include "QtScreenGrabber.h"
#include "QtWindowControl.h"
#include "ThreadPause.h"

#include <xcb/xcb.h>

namespace velkrand {

std::unique_ptr<Platform> makeDefaultPlatform()
{
    auto platform = std::make_unique<Platform>();
    platform->grabber = std::make_unique<QtScreenGrabber>();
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
    xcb_connection_t *connection = xcb_connect(x11.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed && !wayland)
        return QStringLiteral("cannot open display \"%1\"").arg(QString::fromLocal8Bit(x11));
    return std::nullopt;
}

} // namespace velkrand
