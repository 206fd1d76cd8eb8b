// SPDX-License-Identifier: MIT
#pragma once

#include "SharedSegment.h"
#include "XcbDisplay.h"
#include "XcbError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velkrand {

// A one-shot grab of a rectangle of the root window, handed out row by row as its bands come in,
// so that the caller can encode the top of the screen while the server copies the rest. The
// server is never held while we wait or encode: a stopped or starved caller must not freeze
// the desktop.
//
// The server first copies the rectangle into a pixmap of ours with one request, which no other
// client's drawing can split; the bands are then read from that snapshot at our own pace. With
// MIT-SHM they pass through a small shared ring of eight bands of about 128 KiB, which the
// server refills half a ring at a time as the caller moves on (a whole fresh frame would cost a
// page fault per page on both sides, more than the copy itself); without it (a remote display),
// or when the ring cannot be made or mapped (an address-space limit), every band is a plain
// image request, of about a mebibyte.
//
// When the server has no room for the snapshot, the bands come from the root window itself:
// the server is grabbed, every band asked for and the server let go in one write, so it is held
// only while it copies; with MIT-SHM the bands then go into one segment of the whole rectangle.
// Rows are 32-bit words 0x00RRGGBB.
class XcbBandedGrab
{
public:
    enum class Transfer : std::uint8_t { Best, PlainRequests };
    enum class Source : std::uint8_t {
        Snapshot,
        Root
    }; // Root: as when the server has no room for a snapshot

    // Sends the first requests; throws Failure when the rectangle is empty or the connection is
    // lost. bandHeight 0: bands of the sizes above.
    XcbBandedGrab(const XcbDisplay &display, const PixelRect &rect,
                  Transfer transfer = Transfer::Best, int bandHeight = 0,
                  Source source = Source::Snapshot);
    ~XcbBandedGrab();
    XcbBandedGrab(const XcbBandedGrab &) = delete;
    XcbBandedGrab &operator=(const XcbBandedGrab &) = delete;

    int width() const { return area.width; }
    int height() const { return area.height; }
    bool usesSharedMemory() const { return segment != nullptr; }
    bool fromSnapshot() const { return snapshot != 0; }
    // The memory the rows pass through, in bytes: the shared segment's size, or one band's.
    std::size_t bufferSize() const;

    // Row y (0 is the top), waiting for its band when needed. Rows are asked for from the top
    // down; a row stays readable until a row of a later band is asked for. Throws Failure with
    // the server's reason when its band could not be read, "Out of memory" when its reply did
    // not fit in our memory.
    const std::uint32_t *row(int y);

private:
    std::uint32_t takeSnapshot();
    int bandRows(int band) const;
    void requestUpTo(int count);
    void request(int band);
    void receive();

    const XcbDisplay &display;
    const PixelRect area;
    const std::size_t stride;
    int bandHeight = 0;
    int bands = 0;
    std::uint32_t snapshot = 0; // our pixmap holding the picture, or none: the root
    int ahead = 0; // bands asked for at a time, from the current one on
    int refill = 1; // free places in the ring before the next bands are asked for
    int places = 0; // bands the shared segment holds
    std::unique_ptr<SharedSegment> segment; // null: plain requests
    std::vector<unsigned> requests; // the sequence numbers of the bands asked for
    XcbReply<xcb_get_image_reply_t> plainBand; // the latest, plain requests
    int received = 0; // bands whose reply has come
    int current = -1; // the band of the latest row handed out
};

} // namespace velkrand
