// SPDX-License-Identifier: MIT
#include "QtScreenGrabber.h"

#include "Failure.h"
#include "Messages.h"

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
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        throw Failure(messages::outOfSystemResources);
    return picture;
}

} // namespace velkrand
