// SPDX-License-Identifier: MIT
#pragma once

#include "XcbDisplay.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velkrand {

// A one-shot grab of a rectangle of the root window, handed out row by row as its bands come in,
// so that the caller can encode the top of the screen while the server copies the rest. The
// server is grabbed, every band asked for and the server let go in one write: it is held only
// while it copies, never while we wait or encode (a stopped or starved caller must not freeze
// the desktop), and no other client draws between the bands.
//
// With MIT-SHM the bands go to their places in one shared segment of the whole rectangle.
// Without it (a remote display), or when the segment cannot be made or mapped (an
// address-space limit), every band is a plain image request, and only a band or two is in our
// memory at a time. Rows are 32-bit words 0x00RRGGBB.
class XcbBandedGrab
{
public:
    enum class Transfer { Best, PlainRequests };

    // Sends the requests; throws Failure when the rectangle is empty or the connection is lost.
    // bandHeight 0: bands of about a mebibyte.
    XcbBandedGrab(const XcbDisplay &display, const PixelRect &rect,
        Transfer transfer = Transfer::Best, int bandHeight = 0);
    ~XcbBandedGrab();
    XcbBandedGrab(const XcbBandedGrab &) = delete;
    XcbBandedGrab &operator=(const XcbBandedGrab &) = delete;

    int width() const { return area.width; }
    int height() const { return area.height; }
    bool usesSharedMemory() const { return segment != nullptr; }
    // The memory the rows pass through, in bytes: the shared segment's size, or one band's.
    std::size_t bufferSize() const;

    // Row y (0 is the top), waiting for its band when needed. Rows are asked for from the top
    // down; a row stays readable until a row of a later band is asked for (through shared
    // memory, as long as the grab lasts). Throws Failure with
    // the server's reason when its band could not be read, "Out of memory" when its reply did
    // not fit in our memory.
    const std::uint32_t *row(int y);

private:
    int bandRows(int band) const;
    void request(int band);
    void receive();

    const XcbDisplay &display;
    const PixelRect area;
    const std::size_t stride;
    int bandHeight = 0;
    int bands = 0;
    std::unique_ptr<SharedSegment> segment; // null: plain requests
    std::vector<unsigned> requests;         // the sequence numbers of the bands asked for
    XcbReply<xcb_get_image_reply_t> plainBand; // the latest, plain requests
    int received = 0;                       // bands whose reply has come
    int current = -1;                       // the band of the latest row handed out
};

} // namespace velkrand
