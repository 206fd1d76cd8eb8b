// SPDX-License-Identifier: MIT
#include "ScreencopyScreenGrabber.h"

#include "CompositorConnection.h"
#include "Messages.h"
#include "QtNative.h"

#include <cstdint>
#include <utility>

namespace velkrand {

ScreencopyScreenGrabber::ScreencopyScreenGrabber(std::optional<CapturePlan> planned)
    : planned(std::move(planned))
{
}

QImage ScreencopyScreenGrabber::grabPrimaryScreen()
{
    // The route rule's connection, and the primary it found there, serve the first grab; later
    // ones ask anew, since the outputs may have changed meanwhile.
    std::shared_ptr<CompositorConnection> compositor;
    PlannedOutput primary;
    if (planned && planned->compositor) {
        compositor = std::move(planned->compositor);
        primary = std::move(planned->output);
    } else {
        compositor = CompositorConnection::connect();
        // The output the user named stays the one taken.
        if (planned && planned->screen)
            primary = std::move(planned->output);
        else if (compositor)
            primary = findPrimaryOutput(compositor.get(), qtX11Connection());
    }
    planned.reset();
    if (!compositor)
        throw GrabRefused("No Wayland compositor to connect to");
    const std::unique_ptr<ScreencopyFrame> frame = compositor->capture(primary.choice);
    QImage picture(frame->width(), frame->height(), QImage::Format_RGB32);
    if (picture.isNull())
        throw Failure(messages::outOfMemory);
    for (int y = 0; y < picture.height(); ++y)
        frame->row(y, reinterpret_cast<std::uint32_t *>(picture.scanLine(y)));
    tagWithScreenRatio(picture);
    return picture;
}

} // namespace velkrand
