// SPDX-License-Identifier: MIT
#include "QtScreenGrabber.h"

#include "Failure.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace velkrand {

QImage QtScreenGrabber::grabPrimaryScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw Failure(QStringLiteral("Out of system resources"));
    // Window 0 is the screen itself; Qt limits the grab to this screen's part of the desktop.
    QImage picture = screen->grabWindow(0).toImage();
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        throw Failure(QStringLiteral("Out of system resources"));
    return picture;
}

} // namespace velkrand
