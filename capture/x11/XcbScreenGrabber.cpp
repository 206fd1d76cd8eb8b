// SPDX-License-Identifier: MIT
#include "XcbScreenGrabber.h"

#include "Failure.h"
#include "Messages.h"
#include "QtNative.h"
#include "SharedSegment.h"
#include "XcbBandedGrab.h"
#include "XcbDisplay.h"
#include "XcbError.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace velkrand {

namespace {

// A picture's hold on the segment it shows.
void releaseSegment(void *hold)
{
    delete static_cast<std::shared_ptr<SharedSegment> *>(hold);
}

} // namespace

XcbScreenGrabber::XcbScreenGrabber()
{
    xcb_connection_t *connection = qtX11Connection();
    if (!connection)
        throw Failure(QStringLiteral("Not connected to an X server"));
    // Qt connects to the screen that $DISPLAY names.
    display = std::make_unique<XcbDisplay>(connection, displayScreenNumber());
    sharedMemory = display->offersSharedMemory();
}

XcbScreenGrabber::XcbScreenGrabber(const QByteArray &displayName)
    : display(std::make_unique<XcbDisplay>(displayName.toStdString()))
    , sharedMemory(display->offersSharedMemory())
{
}

XcbScreenGrabber::~XcbScreenGrabber()
{
    // Pictures may outlive the grabber and its connection; they keep only their mappings.
    for (const std::shared_ptr<SharedSegment> &segment : segments)
        segment->detachServer();
    segments.clear();
}

QRect XcbScreenGrabber::primaryRect() const
{
    const PixelRect rect = display->primaryRect();
    return QRect(rect.x, rect.y, rect.width, rect.height);
}

QImage XcbScreenGrabber::grabPrimaryScreen()
{
    try {
        return grabOnce();
    } catch (...) {
        // With the server gone, unused segments have no reason to stay.
        if (display->lost())
            std::erase_if(segments, [](const auto &kept) { return kept.use_count() == 1; });
        throw;
    }
}

QImage XcbScreenGrabber::grabOnce()
{
    display->throwIfLost();
    const QRect rect = chosen.isEmpty() ? primaryRect() : chosen;
    if (rect.isEmpty())
        throw Failure(messages::outOfSystemResources);
    QImage picture = sharedMemory ? grabShared(rect) : QImage();
    if (picture.isNull())
        picture = grabPlain(rect);
    if (!display->ownsConnection())
        tagWithScreenRatio(picture);
    return picture;
}

// A segment no picture uses any more, of the given size, or a new one. Memory the kernel
// hands out fresh costs a page fault per page, more than the copy itself, so segments are
// kept and reused: one for the picture on show, one for the grab that replaces it.
std::shared_ptr<SharedSegment> XcbScreenGrabber::freeSegment(std::size_t size)
{
    // Every segment a picture still shows stays listed, so that the server's side can be
    // dropped while the connection exists; of the unused ones, one of the right size is kept.
    std::shared_ptr<SharedSegment> found;
    std::erase_if(segments, [&](const std::shared_ptr<SharedSegment> &kept) {
        if (kept.use_count() != 1)
            return false;
        if (found || kept->size() != size)
            return true;
        found = kept;
        return false;
    });
    if (found)
        return found;
    auto segment = std::make_shared<SharedSegment>(display->connection(), size);
    if (segment->attached())
        segments.push_back(segment);
    return segment;
}

// The server writes the rectangle into a shared segment, and the picture shows that memory:
// the screen is copied once, by the server. The segment stays in use until the last copy of
// the picture goes. A null result means "use the plain request".
QImage XcbScreenGrabber::grabShared(const QRect &rect)
{
    xcb_connection_t *connection = display->connection();
    const auto stride = qsizetype(display->bytesPerLine(rect.width()));
    const std::size_t size = std::size_t(stride) * std::size_t(rect.height());
    const std::shared_ptr<SharedSegment> shared = freeSegment(size);
    SharedSegment &segment = *shared;
    if (!segment.attached()) {
        display->throwIfLost();
        // A server that cannot see our memory never will; a local limit may pass.
        if (segment.serverRefused())
            sharedMemory = false;
        return {};
    }
    xcb_generic_error_t *error = nullptr;
    const XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, display->root(), std::int16_t(rect.x()),
                          std::int16_t(rect.y()), std::uint16_t(rect.width()),
                          std::uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment.serverSegment(), 0),
        &error));
    if (!reply)
        throwXError(connection, error);
    if (reply->size < size)
        throw Failure(messages::outOfSystemResources);
    auto *hold = new std::shared_ptr<SharedSegment>(shared);
    QImage picture(segment.pixels(), rect.width(), rect.height(), stride, QImage::Format_RGB32,
                   releaseSegment, hold);
    if (picture.isNull()) {
        releaseSegment(hold);
        throw Failure(messages::outOfSystemResources);
    }
    return picture;
}

// Band by band into the picture: a reply of the whole screen could be more than libxcb can
// allocate, and it closes the connection, which is Qt's, when an allocation fails.
QImage XcbScreenGrabber::grabPlain(const QRect &rect)
{
    QImage picture(rect.width(), rect.height(), QImage::Format_RGB32);
    if (picture.isNull())
        throw std::bad_alloc();
    XcbBandedGrab bands(*display, PixelRect {rect.x(), rect.y(), rect.width(), rect.height()},
                        XcbBandedGrab::Transfer::PlainRequests);
    const std::size_t rowBytes = std::size_t(rect.width()) * sizeof(std::uint32_t);
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(picture.scanLine(y), bands.row(y), rowBytes);
    return picture;
}

} // namespace velkrand
