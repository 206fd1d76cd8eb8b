// SPDX-License-Identifier: MIT
#pragma once
// The X11 clipboard (the CLIPBOARD selection) held by a connection of its own, free of Qt.

#include "ClipboardOffer.h"
#include "XcbDisplay.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkrand {

// Holds the CLIPBOARD selection of the X server $DISPLAY names and hands the offers to every
// program that asks for one of them, as ICCCM describes: large ones in increments (INCR).
class XcbClipboard
{
public:
    // Connects and takes the selection. Throws Failure when the display cannot be opened or the
    // selection is not ours after asking for it.
    explicit XcbClipboard(std::vector<ClipboardOffer> offers);
    ~XcbClipboard();
    XcbClipboard(const XcbClipboard &) = delete;
    XcbClipboard &operator=(const XcbClipboard &) = delete;

    // Answers requests until another program takes the selection and every transfer under way
    // has ended, or the connection breaks.
    void serve();

private:
    struct Transfer
    {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        xcb_atom_t type = 0;
        std::size_t offer = 0;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point lastStep;
    };

    xcb_atom_t atom(const char *name) const;
    void answer(const xcb_selection_request_event_t &request);
    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property);
    void continueTransfer(const xcb_property_notify_event_t &deleted);
    void endTransfer(std::size_t index);

    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection;
    std::vector<ClipboardOffer> offers;
    std::vector<xcb_atom_t> offerAtoms;
    xcb_window_t window = 0;
    xcb_timestamp_t ownedSince = 0;
    xcb_atom_t clipboard = 0;
    xcb_atom_t targets = 0;
    xcb_atom_t timestamp = 0;
    xcb_atom_t incr = 0;
    std::size_t piece = 0; // the most bytes one property change carries
    bool owner = false;
    std::vector<Transfer> transfers;
};

} // namespace velkrand
