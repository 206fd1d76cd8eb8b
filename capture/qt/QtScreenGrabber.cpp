// SPDX-License-Identifier: MIT
#include "QtScreenGrabber.h"

#include "Failure.h"
#include "Messages.h"
#include "QtNative.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <utility>

namespace velkrand {

QtScreenGrabber::QtScreenGrabber(QString screen)
    : screen(std::move(screen))
{
}

QImage QtScreenGrabber::grabPrimaryScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!this->screen.isEmpty()) {
        const QList<QScreen *> screens = QGuiApplication::screens();
        screen = nullptr;
        for (int i = 0; i < screens.size() && !screen; ++i) {
            if (qtScreenName(i) == this->screen)
                screen = screens.at(i);
        }
        if (!screen)
            throw Failure(QStringLiteral("Qt shows no screen named \"%1\"").arg(this->screen));
    }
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
