// SPDX-License-Identifier: MIT
#include "XcbClipboard.h"

#include "XcbError.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace velkrand {

namespace {

using namespace std::chrono_literals;

// A program that stops taking the pieces of a transfer is given up on after this long.
constexpr auto stalledTransfer = 30s;

// Each piece of a large transfer; ICCCM leaves the size to the owner.
constexpr std::size_t largestPiece = std::size_t(256) * 1024;

// Every Failure thrown in this file starts with this text, then a colon and the particular reason.
const char *const cannotTake = "Cannot put the picture on the clipboard";

} // namespace

// Interns the name, creating the atom when the server has none yet (only_if_exists is 0), and
// waits for the answer: one round trip per call. A null reply, as on a lost connection, throws.
xcb_atom_t XcbClipboard::atom(const char *name) const
{
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection.get(),
        xcb_intern_atom(connection.get(), 0, std::uint16_t(std::strlen(name)), name), nullptr));
    if (!reply)
        throw Failure(std::string(cannotTake) + ": the X server does not answer");
    return reply->atom;
}

// Opens a connection of its own to $DISPLAY, interns every atom it needs, makes a hidden window,
// gets a time from the server and only then claims the selection; owner stays false until the
// server confirms the claim.
XcbClipboard::XcbClipboard(std::vector<ClipboardOffer> offered)
    : offers(std::move(offered))
{
    int screenNumber = 0;
    // With a null name xcb_connect reads $DISPLAY and writes the screen it names into
    // screenNumber.
    connection.reset(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get()))
        throw Failure(std::string(cannotTake) + ": the display cannot be opened");
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Walks to that screen; rem reaching 0 first means the display lists fewer screens.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        throw Failure(std::string(cannotTake) + ": the display has no such screen");

    clipboard = atom("CLIPBOARD");
    targets = atom("TARGETS");
    timestamp = atom("TIMESTAMP");
    incr = atom("INCR");
    // offerAtoms is filled in the same order as offers, so a target found at position i in it
    // names offers[i].
    for (const ClipboardOffer &offer : offers)
        offerAtoms.push_back(atom(offer.type.c_str()));
    // The request's header and the property change's own fields, in bytes, below the longest
    // request the server takes.
    piece = std::min(largestPiece,
                     std::size_t(xcb_get_maximum_request_length(connection.get())) * 4 - 64);

    // An input-only 1x1 window on the root, never mapped: it owns the selection and, through its
    // PROPERTY_CHANGE mask, reports the property change awaited below.
    window = xcb_generate_id(connection.get());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1,
                      1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    // The selection is taken at a time the server gave (ICCCM asks for one, not CurrentTime):
    // that of an empty change to a property of our window.
    xcb_change_property(connection.get(), XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    // The flush sends the window and the property change before blocking; without it the wait
    // could block for good on requests still in the output buffer.
    xcb_flush(connection.get());
    // Other events are dropped until the PropertyNotify arrives; its time becomes ownedSince.
    for (;;) {
        const XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(connection.get()));
        if (!event)
            throw Failure(std::string(cannotTake) + ": the connection to the X server was lost");
        // The mask clears the bit set on events delivered through SendEvent.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            ownedSince = reinterpret_cast<xcb_property_notify_event_t *>(event.get())->time;
            break;
        }
    }
    // SetSelectionOwner has no reply and no error when another claim is newer, so the owner is
    // read back to confirm the claim.
    xcb_set_selection_owner(connection.get(), window, clipboard, ownedSince);
    const XcbReply<xcb_get_selection_owner_reply_t> holder(xcb_get_selection_owner_reply(
        connection.get(), xcb_get_selection_owner(connection.get(), clipboard), nullptr));
    if (!holder || holder->owner != window)
        throw Failure(std::string(cannotTake) + ": the X server gave it to another program");
    owner = true;
}

XcbClipboard::~XcbClipboard() = default;

// Sends the SelectionNotify that ends each request; property NONE tells the requestor it was
// refused. With an event mask of 0 the event goes to the client that created the requestor window.
void XcbClipboard::notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
{
    xcb_selection_notify_event_t answer {};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request.time;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = property;
    xcb_send_event(connection.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&answer));
}

// Answers one SelectionRequest: TARGETS and TIMESTAMP at once, an offered type whole when it fits
// in one piece, and larger ones by starting an INCR transfer that continueTransfer carries on.
// Each path ends with one notify.
void XcbClipboard::answer(const xcb_selection_request_event_t &request)
{
    // Obsolete clients name no property: the target is used.
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    // A request from before the selection was ours is not ours to answer.
    if (!owner || request.selection != clipboard
        || (request.time != XCB_CURRENT_TIME && request.time < ownedSince)) {
        notify(request, XCB_NONE);
        return;
    }
    if (request.target == targets) {
        // TARGETS lists itself and TIMESTAMP ahead of the offered types, as 32-bit atoms.
        std::vector<xcb_atom_t> list {targets, timestamp};
        list.insert(list.end(), offerAtoms.begin(), offerAtoms.end());
        xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                            XCB_ATOM_ATOM, 32, std::uint32_t(list.size()), list.data());
        notify(request, property);
        return;
    }
    if (request.target == timestamp) {
        // TIMESTAMP gives the server time at which the selection was taken, the same one used
        // above to turn away older requests.
        xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &ownedSince);
        notify(request, property);
        return;
    }
    const auto found = std::find(offerAtoms.begin(), offerAtoms.end(), request.target);
    if (found == offerAtoms.end()) {
        notify(request, XCB_NONE);
        return;
    }
    const std::size_t index = std::size_t(found - offerAtoms.begin());
    const std::vector<unsigned char> &bytes = offers[index].bytes;
    // Example: with piece at 262144, a 100000-byte offer goes in one property change, while a
    // 1000000-byte one takes the INCR path below.
    if (bytes.size() <= piece) {
        xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                            request.target, 8, std::uint32_t(bytes.size()), bytes.data());
        notify(request, property);
        return;
    }
    // In pieces: the requestor deletes the property for each next one.
    const std::uint32_t watched = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selecting PropertyChange on the requestor's window is what makes its deletions arrive as the
    // events continueTransfer handles; it sets only this client's mask on that window.
    xcb_change_window_attributes(connection.get(), request.requestor, XCB_CW_EVENT_MASK, &watched);
    // The INCR property carries a lower bound on the size; sizes beyond 32 bits are clamped.
    const std::uint32_t size = std::uint32_t(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, incr,
                        32, 1, &size);
    notify(request, property);
    // The transfer starts at byte 0; nothing more is sent until the requestor deletes the INCR
    // property.
    transfers.push_back(
        {request.requestor, property, request.target, index, 0, std::chrono::steady_clock::now()});
}

// Each deletion of a watched property sends the next piece. Example: 600000 bytes with piece
// 262144 go as 262144, 262144 and 75712, and the fourth deletion gets the empty piece that ends
// the transfer.
void XcbClipboard::continueTransfer(const xcb_property_notify_event_t &changed)
{
    // NewValue notifications, including those our own writes cause, are ignored.
    if (changed.state != XCB_PROPERTY_DELETE)
        return;
    // Only the first transfer matching both window and property moves on; one requestor may run
    // several transfers on different properties.
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        Transfer &transfer = transfers[i];
        if (transfer.requestor != changed.window || transfer.property != changed.atom)
            continue;
        const std::vector<unsigned char> &bytes = offers[transfer.offer].bytes;
        const std::size_t size = std::min(piece, bytes.size() - transfer.sent);
        // The last piece is an empty one.
        xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, transfer.requestor,
                            transfer.property, transfer.type, 8, std::uint32_t(size),
                            bytes.data() + transfer.sent);
        transfer.sent += size;
        transfer.lastStep = std::chrono::steady_clock::now();
        // The entry is removed just after the empty piece is written, and transfer is not touched
        // after endTransfer.
        if (size == 0)
            endTransfer(i);
        return;
    }
}

// Clears this client's event mask on the requestor's window and drops the entry; later entries
// move down by one, so callers walk backwards or return at once.
void XcbClipboard::endTransfer(std::size_t index)
{
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection.get(), transfers[index].requestor, XCB_CW_EVENT_MASK,
                                 &none);
    transfers.erase(transfers.begin() + std::ptrdiff_t(index));
}

// Flushes queued requests, then handles one queued event, or waits on the connection's socket when
// none is queued. Returns when the selection is lost and no transfer remains, or when the
// connection fails.
void XcbClipboard::serve()
{
    xcb_connection_t *xcb = connection.get();
    while (owner || !transfers.empty()) {
        xcb_flush(xcb);
        if (xcb_connection_has_error(xcb))
            return;
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(xcb));
        if (!event) {
            // Waiting in poll rather than in xcb_wait_for_event allows a timeout; once the socket
            // is readable, the next pass reads the event with xcb_poll_for_event.
            pollfd readable {xcb_get_file_descriptor(xcb), POLLIN, 0};
            // Awake now and then to give up on transfers that stalled.
            ::poll(&readable, 1, transfers.empty() ? -1 : 1000);
            const auto now = std::chrono::steady_clock::now();
            // Backwards, so that erasing entry i skips none of the others.
            for (std::size_t i = transfers.size(); i-- > 0;) {
                if (now - transfers[i].lastStep > stalledTransfer)
                    endTransfer(i);
            }
            continue;
        }
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
            answer(*reinterpret_cast<xcb_selection_request_event_t *>(event.get()));
            break;
        // Losing the selection stops new answers, but the loop goes on until transfers under way
        // end or stall.
        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<xcb_selection_clear_event_t *>(event.get())->selection
                == clipboard)
                owner = false;
            break;
        case XCB_PROPERTY_NOTIFY:
            continueTransfer(*reinterpret_cast<xcb_property_notify_event_t *>(event.get()));
            break;
        // Response type 0 is an X error; libxcb queues errors of requests sent without a reply
        // cookie among the events.
        case 0: {
            // A requestor gone midway (BadWindow): its transfer ends.
            const auto *error = reinterpret_cast<xcb_generic_error_t *>(event.get());
            for (std::size_t i = transfers.size(); i-- > 0;) {
                if (transfers[i].requestor == error->resource_id)
                    transfers.erase(transfers.begin() + std::ptrdiff_t(i));
            }
            break;
        }
        default:
            break;
        }
    }
    // Sends whatever the last handled event left buffered, such as an empty last piece or its
    // watch being cleared, since the loop only flushes at the top of each pass.
    xcb_flush(xcb);
}

} // namespace velkrand
