// SPDX-License-Identifier: MIT
#include "XcbBandedGrab.h"

#include "Failure.h"
#include "Messages.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

namespace velkrand {

namespace {

// Bands small enough that our encoding starts soon after the server's copy does. A plain
// band's reply is one allocation of libxcb's, which closes the connection when it fails: kept
// small, it fits wherever the rest of the grab does.
constexpr std::size_t bandBytes = std::size_t(1) << 20;
// So few that, from the root, the server's grab, the bands and its release fit in libxcb's
// output buffer (16 KiB) and go to the server in one write.
constexpr int maxBands = 256;
// The shared ring's bands and places: every page of the ring costs a fault on each side when
// first touched, more than the server's copy of it, so the ring is small (about a mebibyte),
// its bands asked for half a ring at a time, in one write, to keep the round trips few.
constexpr std::size_t ringBandBytes = std::size_t(128) * 1024;
constexpr int ringPlaces = 8;
// Plain bands asked for ahead of the one being read.
constexpr int plainAhead = 4;

} // namespace

XcbBandedGrab::XcbBandedGrab(const XcbDisplay &display, const PixelRect &rect, Transfer transfer,
                             int bandHeight, Source source)
    : display(display)
    , area(rect)
    , stride(display.bytesPerLine(rect.width))
{
    display.throwIfLost();
    if (area.isEmpty())
        throw Failure(messages::outOfSystemResources);
    xcb_connection_t *connection = display.connection();
    if (source == Source::Snapshot)
        snapshot = takeSnapshot();
    const bool sharedMemory = transfer == Transfer::Best && display.offersSharedMemory();
    const bool ring = snapshot && sharedMemory;
    const std::size_t preferredBytes = ring ? ringBandBytes : bandBytes;
    const int rows
        = bandHeight > 0 ? bandHeight : int(std::max<std::size_t>(1, preferredBytes / stride));
    this->bandHeight = std::clamp(rows, (area.height + maxBands - 1) / maxBands, area.height);
    bands = (area.height + this->bandHeight - 1) / this->bandHeight;
    requests.reserve(std::size_t(bands)); // nothing to fail while the server is held

    // From the snapshot, a few bands at a time; from the root, all of them at once.
    ahead = !snapshot ? bands : std::min(ring ? ringPlaces : plainAhead, bands);
    refill = ring ? std::max(1, ahead / 2) : 1;
    if (sharedMemory) {
        places = ahead;
        segment = std::make_unique<SharedSegment>(
            connection, stride * std::size_t(this->bandHeight) * std::size_t(places));
        // A segment the server cannot see, or one the system does not give: plain requests.
        if (!segment->attached())
            segment.reset();
        display.throwIfLost();
    }
    if (snapshot) {
        requestUpTo(ahead);
        return;
    }
    // Every band is asked for and the server let go in one write: it stays held only while it
    // copies, never while we wait or encode, and the bands show one moment of the screen.
    xcb_flush(connection);
    if (bands > 1)
        xcb_grab_server(connection);
    while (int(requests.size()) < bands)
        request(int(requests.size()));
    if (bands > 1)
        xcb_ungrab_server(connection);
    xcb_flush(connection);
}

XcbBandedGrab::~XcbBandedGrab()
{
    xcb_connection_t *connection = display.connection();
    // The server still answers the bands nobody took; their replies are dropped on arrival.
    for (std::size_t band = std::size_t(received); band < requests.size(); ++band)
        xcb_discard_reply(connection, requests[band]);
    if (snapshot)
        xcb_free_pixmap(connection, snapshot);
    // Freeing the segment's pages is left to the server, which lets go after us.
    if (segment) {
        segment->unmap();
        segment->detachServerLater();
    }
    xcb_flush(connection);
}

// The rectangle copied by the server into a new pixmap, or 0 when the server has no room for
// it. One request: the picture shows one moment of the screen.
std::uint32_t XcbBandedGrab::takeSnapshot()
{
    xcb_connection_t *connection = display.connection();
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_generic_error_t *error = xcb_request_check(
        connection,
        xcb_create_pixmap_checked(connection, display.depth(), pixmap, display.root(),
                                  std::uint16_t(area.width), std::uint16_t(area.height)));
    if (error || xcb_connection_has_error(connection)) {
        std::free(error);
        return 0;
    }
    // With the windows on it, and no expose events for what is off the screen.
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(connection, gc, pixmap, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
                  values);
    xcb_copy_area(connection, display.root(), pixmap, gc, std::int16_t(area.x),
                  std::int16_t(area.y), 0, 0, std::uint16_t(area.width),
                  std::uint16_t(area.height));
    xcb_free_gc(connection, gc);
    return pixmap;
}

std::size_t XcbBandedGrab::bufferSize() const
{
    return segment ? segment->size() : stride * std::size_t(bandHeight);
}

int XcbBandedGrab::bandRows(int band) const
{
    return std::min(bandHeight, area.height - band * bandHeight);
}

// Asks for the next bands, each into its place in the ring, until count are asked for.
void XcbBandedGrab::requestUpTo(int count)
{
    if (int(requests.size()) >= count)
        return;
    while (int(requests.size()) < count)
        request(int(requests.size()));
    xcb_flush(display.connection());
}

void XcbBandedGrab::request(int band)
{
    xcb_connection_t *connection = display.connection();
    const xcb_drawable_t drawable = snapshot ? snapshot : display.root();
    const auto x = std::int16_t(snapshot ? 0 : area.x);
    const auto y = std::int16_t((snapshot ? 0 : area.y) + band * bandHeight);
    const auto width = std::uint16_t(area.width);
    const auto height = std::uint16_t(bandRows(band));
    if (segment) {
        const std::size_t place = stride * std::size_t(bandHeight) * std::size_t(band % places);
        requests.push_back(xcb_shm_get_image(connection, drawable, x, y, width, height, ~0u,
                                             XCB_IMAGE_FORMAT_Z_PIXMAP, segment->serverSegment(),
                                             std::uint32_t(place))
                               .sequence);
    } else {
        requests.push_back(
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u)
                .sequence);
    }
}

void XcbBandedGrab::receive()
{
    xcb_connection_t *connection = display.connection();
    const int band = received;
    const std::size_t size = stride * std::size_t(bandRows(band));
    const unsigned sequence = requests[std::size_t(band)];
    xcb_generic_error_t *error = nullptr;
    if (segment) {
        const XcbReply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(connection, {sequence}, &error));
        ++received;
        if (!reply)
            throwXError(connection, error);
        if (reply->size < size)
            throw Failure(messages::outOfSystemResources);
        return;
    }
    plainBand.reset(); // the previous band's memory goes before the next one comes in
    errno = 0;
    plainBand.reset(xcb_get_image_reply(connection, {sequence}, &error));
    ++received;
    // libxcb shuts the connection when a reply does not fit in memory, and says only that it
    // broke; the failed allocation's errno tells the two apart.
    if (!plainBand && xcb_connection_has_error(connection) && errno == ENOMEM)
        throw std::bad_alloc();
    if (!plainBand)
        throwXError(connection, error);
    if (std::size_t(xcb_get_image_data_length(plainBand.get())) < size) {
        plainBand.reset();
        throw Failure(messages::outOfSystemResources);
    }
}

const std::uint32_t *XcbBandedGrab::row(int y)
{
    if (y < 0 || y >= area.height)
        throw std::out_of_range("row outside the banded grab");
    const int band = y / bandHeight;
    // The place of an earlier band may already hold a later one.
    if (band < current)
        throw std::logic_error("rows of the banded grab asked for out of order");
    // The bands before this one are done with: their places in the ring take the next ones,
    // once enough are free, and the last ones at once.
    const int wanted = std::min(bands, band + ahead);
    if (wanted - int(requests.size()) >= refill || wanted == bands)
        requestUpTo(wanted);
    current = band;
    while (received <= band)
        receive();
    const unsigned char *pixels = segment
        ? segment->pixels() + stride * std::size_t(bandHeight) * std::size_t(band % places)
        : xcb_get_image_data(plainBand.get());
    return reinterpret_cast<const std::uint32_t *>(pixels
                                                   + stride * std::size_t(y - band * bandHeight));
}

} // namespace velkrand
