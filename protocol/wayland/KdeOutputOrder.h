// SPDX-License-Identifier: MIT
#pragma once
// The order KDE Plasma gives its outputs (kde_output_order_v1), read on any Wayland connection,
// free of Qt. The first output of the order is the primary one; Qt takes the first wl_output it
// meets as its primary screen instead.

#include <cstdint>
#include <string>

struct kde_output_order_v1;
struct wl_display;
struct wl_registry;

namespace velkrand {

class KdeOutputOrder
{
public:
    KdeOutputOrder() = default;
    KdeOutputOrder(const KdeOutputOrder &) = delete;
    KdeOutputOrder &operator=(const KdeOutputOrder &) = delete;
    ~KdeOutputOrder();

    // For a registry's global event: binds the order when interface is its global, and says
    // whether it was. The compositor then sends the order; a round trip brings it.
    bool bindIfOrder(wl_registry *registry, std::uint32_t id, const char *interface);

    bool announced() const { return order != nullptr; }
    // The first output of the last complete announcement; empty before one.
    const std::string &first() const { return complete; }
    bool done() const { return finished; }

private:
    static void onOutput(void *data, kde_output_order_v1 *, const char *outputName);
    static void onDone(void *data, kde_output_order_v1 *);

    kde_output_order_v1 *order = nullptr;
    std::string complete;
    std::string announcing; // the first of an announcement not yet done
    bool started = false; // within an announcement
    bool finished = false;
};

// KDE's primary output read on a connection that is not ours (Qt's), on an event queue of our
// own so that none of its owner's events are dispatched; empty where KDE's order is not offered.
std::string kdePrimaryOutputOn(wl_display *display);

} // namespace velkrand
