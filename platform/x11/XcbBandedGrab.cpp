// SPDX-License-Identifier: MIT
#include "XcbBandedGrab.h"

#include "Failure.h"
#include "Messages.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <stdexcept>

namespace velkrand {

XcbBandedGrab::XcbBandedGrab(const XcbDisplay &display, const PixelRect &rect, Transfer transfer,
    int bandHeight, int ringBands)
    : display(display)
    , area(rect)
    , bandHeight(std::clamp(bandHeight, 1, std::max(1, rect.height)))
    , bands(rect.isEmpty() ? 0 : (rect.height + this->bandHeight - 1) / this->bandHeight)
    , stride(display.bytesPerLine(rect.width))
{
    display.throwIfLost();
    if (area.isEmpty())
        throw Failure(messages::outOfSystemResources);
    xcb_connection_t *connection = display.connection();
    if (transfer == Transfer::Best && display.offersSharedMemory()) {
        this->ringBands = std::clamp(ringBands, 1, bands);
        segment = std::make_unique<SharedSegment>(
            connection, stride * std::size_t(this->bandHeight) * std::size_t(this->ringBands));
        // A segment the server cannot see, or one the system does not give: plain requests.
        if (!segment->attached())
            segment.reset();
        display.throwIfLost();
    }
    // Plain replies wait in our memory until taken, so they are all asked for at once.
    if (!segment)
        this->ringBands = bands;

    requests.reserve(std::size_t(bands));
    xcb_grab_server(connection);
    requestUpTo(this->ringBands);
}

XcbBandedGrab::~XcbBandedGrab()
{
    xcb_connection_t *connection = display.connection();
    // The server still answers the bands nobody took; their replies are dropped on arrival.
    for (std::size_t band = std::size_t(received); band < requests.size(); ++band)
        xcb_discard_reply(connection, requests[band]);
    if (int(requests.size()) < bands) // the last request has not let the server go yet
        xcb_ungrab_server(connection);
    // Freeing the ring's pages is left to the server, which lets go after us.
    if (segment) {
        segment->unmap();
        segment->dropServer(false);
    }
    xcb_flush(connection);
}

std::size_t XcbBandedGrab::bufferSize() const
{
    return segment ? segment->size() : stride * std::size_t(bandHeight);
}

int XcbBandedGrab::bandRows(int band) const
{
    return std::min(bandHeight, area.height - band * bandHeight);
}

// Asks for the next bands, each into its place in the ring, until count are asked for; the last
// band lets the server go.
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
    const auto x = std::int16_t(area.x);
    const auto y = std::int16_t(area.y + band * bandHeight);
    const auto width = std::uint16_t(area.width);
    const auto height = std::uint16_t(bandRows(band));
    if (segment) {
        const std::size_t place = stride * std::size_t(bandHeight) * std::size_t(band % ringBands);
        requests.push_back(xcb_shm_get_image(connection, display.root(), x, y, width, height, ~0u,
            XCB_IMAGE_FORMAT_Z_PIXMAP, segment->serverSegment(), std::uint32_t(place))
                               .sequence);
    } else {
        requests.push_back(xcb_get_image(
            connection, XCB_IMAGE_FORMAT_Z_PIXMAP, display.root(), x, y, width, height, ~0u)
                               .sequence);
    }
    if (band == bands - 1)
        xcb_ungrab_server(connection);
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
    plainBand.reset(xcb_get_image_reply(connection, {sequence}, &error));
    ++received;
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
    // The bands before this one are done with: their places in the ring take the next ones.
    requestUpTo(std::min(bands, band + ringBands));
    current = band;
    while (received <= band)
        receive();
    const std::size_t inBand = stride * std::size_t(y - band * bandHeight);
    const unsigned char *pixels = segment
        ? segment->pixels() + stride * std::size_t(bandHeight) * std::size_t(band % ringBands) + inBand
        : xcb_get_image_data(plainBand.get()) + inBand;
    return reinterpret_cast<const std::uint32_t *>(pixels);
}

} // namespace velkrand
