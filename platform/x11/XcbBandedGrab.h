// SPDX-License-Identifier: MIT
#pragma once

#include "XcbDisplay.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velkrand {

// A one-shot grab of a rectangle of the root window that hands out its rows band by band while
// the server reads the ones below, so the caller can encode the top of the screen while the rest
// is still being copied. The server stays grabbed from the first band to the last, so no other
// client draws in between and the bands show one moment of the screen.
//
// With MIT-SHM the bands go through a small shared ring of a few bands, which the server refills
// as the caller moves on: a whole fresh frame would cost a page fault per page, more than the
// copy itself. Without MIT-SHM (a remote display) every band is a plain image request. Rows are
// 32-bit words 0x00RRGGBB.
class XcbBandedGrab
{
public:
    enum class Transfer { Best, PlainRequests };

    // Sends the first requests; throws Failure when the rectangle is empty or the connection is
    // lost.
    XcbBandedGrab(const XcbDisplay &display, const PixelRect &rect, Transfer transfer = Transfer::Best,
        int bandHeight = 64, int ringBands = 4);
    ~XcbBandedGrab();
    XcbBandedGrab(const XcbBandedGrab &) = delete;
    XcbBandedGrab &operator=(const XcbBandedGrab &) = delete;

    int width() const { return area.width; }
    int height() const { return area.height; }
    bool usesSharedMemory() const { return segment != nullptr; }
    // The memory the bands pass through, in bytes: the shared ring's size, or one band's.
    std::size_t bufferSize() const;

    // Row y (0 is the top), waiting for its band when needed. Rows are asked for from the top
    // down; a row stays readable until a row of a later band is asked for. Throws Failure with
    // the server's reason when its band could not be read.
    const std::uint32_t *row(int y);

private:
    int bandRows(int band) const;
    void requestUpTo(int count);
    void request(int band);
    void receive();

    const XcbDisplay &display;
    const PixelRect area;
    const int bandHeight;
    const int bands;
    const std::size_t stride;
    int ringBands = 0;
    std::unique_ptr<SharedSegment> segment; // null: plain requests
    std::vector<unsigned> requests;         // the sequence numbers of the bands asked for
    XcbReply<xcb_get_image_reply_t> plainBand; // the latest, plain requests
    int received = 0;                       // bands whose reply has come
    int current = -1;                       // the band of the latest row handed out
};

} // namespace velkrand
