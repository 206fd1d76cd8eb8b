// SPDX-License-Identifier: MIT
#include "WaylandClipboard.h"

#include "Failure.h"
#include "WriteAll.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velkrand {

namespace {

// The start of every Failure message the clipboard's constructor throws.
const char *const cannotTake = "Cannot put the picture on the clipboard";

// Writes everything to a reader's pipe; a reader that goes away midway ends its own transfer.
void writeToReader(int fd, const std::vector<unsigned char> &bytes)
{
    // Blocking, so a slow reader is waited for rather than cut short.
    const int flags = ::fcntl(fd, F_GETFL);
    // When the flags cannot be read, the write goes ahead on the descriptor as it is.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    writeAll(fd, bytes.data(), bytes.size());
}

} // namespace

// Shared by all listeners through their data pointer. The destructor destroys the objects in the
// reverse order of their creation and disconnects the display last, since every proxy lives on it.
struct WaylandClipboard::State
{
    std::vector<ClipboardOffer> offers;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    zwlr_data_control_source_v1 *source = nullptr;
    zwlr_data_control_offer_v1 *lastOffer = nullptr; // announced before a selection event
    bool ours = false; // the selection holds our source
    bool cancelled = false;
    bool sawSelection = false;

    ~State()
    {
        if (lastOffer)
            zwlr_data_control_offer_v1_destroy(lastOffer);
        if (source)
            zwlr_data_control_source_v1_destroy(source);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    void global(std::uint32_t id, const char *interface, std::uint32_t version)
    {
        // Only the first seat is bound, at version 1; the manager is bound at the compositor's
        // version capped at 1.
        if (!seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            seat = static_cast<wl_seat *>(wl_registry_bind(registry, id, &wl_seat_interface, 1));
        else if (!manager
                 && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
            manager = static_cast<zwlr_data_control_manager_v1 *>(wl_registry_bind(
                registry, id, &zwlr_data_control_manager_v1_interface, std::min(version, 1u)));
    }
};

namespace {

const wl_registry_listener registryListener {
    [](void *data, wl_registry *, std::uint32_t id, const char *interface, std::uint32_t version) {
        static_cast<WaylandClipboard::State *>(data)->global(id, interface, version);
    },
    [](void *, wl_registry *, std::uint32_t) {},
};

const zwlr_data_control_offer_v1_listener offerListener {
    [](void *, zwlr_data_control_offer_v1 *, const char *) {
        // offer: a type of the selection's; ours are known.
    },
};

const zwlr_data_control_device_v1_listener deviceListener {
    // data_offer: an offer of the selection that follows; ours is never read back.
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *state = static_cast<WaylandClipboard::State *>(data);
        // Only the newest offer is kept: an earlier one that no selection event named is destroyed
        // when the next arrives.
        if (state->lastOffer)
            zwlr_data_control_offer_v1_destroy(state->lastOffer);
        state->lastOffer = offer;
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, state);
    },
    // selection: the one made after ours is set is ours; any later one is another program's.
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *state = static_cast<WaylandClipboard::State *>(data);
        // The selection's offer is destroyed at once, its contents never being read; an offer that
        // is not the last announced is left alone. A null offer, an empty selection, still counts
        // as a selection seen.
        if (offer && offer == state->lastOffer) {
            zwlr_data_control_offer_v1_destroy(offer);
            state->lastOffer = nullptr;
        }
        state->sawSelection = true;
    },
    // finished: the device is gone (its seat removed).
    [](void *data, zwlr_data_control_device_v1 *) {
        // Setting cancelled stops serve()'s loop, and during construction makes the constructor
        // throw.
        static_cast<WaylandClipboard::State *>(data)->cancelled = true;
    },
    // primary_selection: not ours to keep.
    [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
        auto *state = static_cast<WaylandClipboard::State *>(data);
        if (offer && offer == state->lastOffer) {
            zwlr_data_control_offer_v1_destroy(offer);
            state->lastOffer = nullptr;
        }
    },
};

const zwlr_data_control_source_v1_listener sourceListener {
    [](void *data, zwlr_data_control_source_v1 *, const char *type, std::int32_t fd) {
        auto *state = static_cast<WaylandClipboard::State *>(data);
        // Writes the bytes of the first offer whose type matches the requested one; a type with no
        // match gets nothing. The descriptor is closed in every case, ending the reader's
        // transfer.
        for (const ClipboardOffer &offer : state->offers) {
            if (offer.type == type) {
                writeToReader(fd, offer.bytes);
                break;
            }
        }
        ::close(fd);
    },
    // cancelled: another program has set the selection.
    [](void *data, zwlr_data_control_source_v1 *) {
        // Like finished, this stops serve() and, during construction, fails the constructor.
        static_cast<WaylandClipboard::State *>(data)->cancelled = true;
    },
};

} // namespace

DataControl compositorDataControl()
{
    WaylandClipboard::State state;
    state.display = wl_display_connect(nullptr);
    // Unreachable when no compositor connects or the round trip fails; NotOffered when it answers
    // but lacks a seat or the manager. State's destructor disconnects on every return.
    if (!state.display)
        return DataControl::Unreachable;
    state.registry = wl_display_get_registry(state.display);
    wl_registry_add_listener(state.registry, &registryListener, &state);
    // One round trip brings the registry's globals, and global() binds the seat and manager while
    // it runs.
    if (wl_display_roundtrip(state.display) < 0)
        return DataControl::Unreachable;
    return state.manager && state.seat ? DataControl::Offered : DataControl::NotOffered;
}

WaylandClipboard::WaylandClipboard(std::vector<ClipboardOffer> offers)
    : state(std::make_unique<State>())
{
    // Kept in State before anything else, since the source's send events read them for as long as
    // the clipboard lives.
    state->offers = std::move(offers);
    state->display = wl_display_connect(nullptr);
    if (!state->display)
        throw Failure(std::string(cannotTake) + ": the Wayland compositor cannot be reached");
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &registryListener, state.get());
    if (wl_display_roundtrip(state->display) < 0)
        throw Failure(std::string(cannotTake) + ": the Wayland compositor does not answer");
    if (!state->manager || !state->seat)
        throw Failure(std::string(cannotTake)
                      + ": this Wayland compositor lets no program without a window set it");
    // Device and source exist only once both globals are bound; their listeners share State with
    // the registry's.
    state->device = zwlr_data_control_manager_v1_get_data_device(state->manager, state->seat);
    zwlr_data_control_device_v1_add_listener(state->device, &deviceListener, state.get());
    state->source = zwlr_data_control_manager_v1_create_data_source(state->manager);
    zwlr_data_control_source_v1_add_listener(state->source, &sourceListener, state.get());
    // Every type is offered before the selection is set, so readers see them all with the first
    // selection event.
    for (const auto &offer : state->offers)
        zwlr_data_control_source_v1_offer(state->source, offer.type.c_str());
    // The device tells the selection there was first; the one after set_selection is ours.
    if (wl_display_roundtrip(state->display) < 0)
        throw Failure(std::string(cannotTake) + ": the Wayland compositor does not answer");
    // Cleared after that round trip, so the selection reported for the clipboard as it was before
    // does not count as the answer to ours.
    state->sawSelection = false;
    zwlr_data_control_device_v1_set_selection(state->device, state->source);
    // A compositor that tells no selection back to the program that set it is believed.
    for (int round = 0; round < 3 && !state->sawSelection && !state->cancelled; ++round) {
        if (wl_display_roundtrip(state->display) < 0)
            throw Failure(std::string(cannotTake) + ": the Wayland compositor does not answer");
    }
    // A cancel during these trips means another program's selection, or the seat's removal, came
    // before ours was confirmed.
    if (state->cancelled)
        throw Failure(std::string(cannotTake) + ": the Wayland compositor did not take it");
}

WaylandClipboard::~WaylandClipboard() = default;

void WaylandClipboard::serve()
{
    // Blocks in dispatch, answering readers through the source listener, until a cancelled or
    // finished event sets cancelled or dispatch returns an error on a broken connection.
    while (!state->cancelled && wl_display_dispatch(state->display) >= 0) { }
}

} // namespace velkrand
