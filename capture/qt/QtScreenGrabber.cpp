// SPDX-License-Identifier: MIT
#include "QtScreenGrabber.h"

#include "Failure.h"
#include "Messages.h"
#include "QtNative.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace velkrand {

QImage QtScreenGrabber::grabPrimaryScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw Failure(messages::outOfSystemResources);
    // Window 0 is the screen itself; Qt limits the grab to this screen's part of the desktop.
    QImage picture = screen->grabWindow(0).toImage();
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0) {
        // Qt's grab comes back empty as well when its display went away meanwhile.
        switch (qtDisplayState()) {
        case QtDisplayState::Lost:
            throw Failure(qtOnWayland() ? messages::compositorLost : messages::connectionLost);
        case QtDisplayState::OutOfMemory:
            throw Failure(messages::outOfMemory);
        case QtDisplayState::Connected:
            break;
        }
        throw Failure(messages::outOfSystemResources);
    }
    return picture;
}

} // namespace velkrand
