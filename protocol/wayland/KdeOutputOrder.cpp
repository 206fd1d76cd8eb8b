// SPDX-License-Identifier: MIT
#include "KdeOutputOrder.h"

#include "kde-output-order-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstring>

namespace velkrand {

// Destroys the order object, if one was bound; its listener's data points at this object, so the
// proxy must not outlive it.
KdeOutputOrder::~KdeOutputOrder()
{
    if (order)
        kde_output_order_v1_destroy(order);
}

bool KdeOutputOrder::bindIfOrder(wl_registry *registry, std::uint32_t id, const char *interface)
{
    // Binds only the first order global a registry announces; another global of the same interface
    // is left unbound and answered false.
    if (order || std::strcmp(interface, kde_output_order_v1_interface.name) != 0)
        return false;
    order = static_cast<kde_output_order_v1 *>(
        wl_registry_bind(registry, id, &kde_output_order_v1_interface, 1));
    // Static, so the listener table outlives every bound order object that keeps a pointer to it.
    static constexpr kde_output_order_v1_listener listener {onOutput, onDone};
    kde_output_order_v1_add_listener(order, &listener, this);
    return true;
}

void KdeOutputOrder::onOutput(void *data, kde_output_order_v1 *, const char *outputName)
{
    auto *self = static_cast<KdeOutputOrder *>(data);
    // Only the first name of an announcement is kept: started stays true until done, so later
    // names pass by. Example: "DP-1", then "HDMI-A-1", then done, gives first() "DP-1".
    if (!self->started && outputName)
        self->announcing = outputName;
    self->started = true;
}

void KdeOutputOrder::onDone(void *data, kde_output_order_v1 *)
{
    auto *self = static_cast<KdeOutputOrder *>(data);
    // A done makes the pending first name the complete one and lets the next output event start a
    // fresh announcement; a done with no output before it leaves first() empty.
    self->complete = std::move(self->announcing);
    self->announcing.clear();
    self->started = false;
    self->finished = true;
}

std::string kdePrimaryOutputOn(wl_display *display)
{
    if (!display)
        return {};
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return {};
    // A wrapper of the display puts the registry, and what is bound through it, on our queue.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    std::string first;
    if (wrapper) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        // The wrapper serves only to make the registry; the registry keeps the queue it was
        // created on.
        wl_proxy_wrapper_destroy(wrapper);
        if (registry) {
            KdeOutputOrder order;
            static constexpr wl_registry_listener listener {
                [](void *data, wl_registry *registry, std::uint32_t id, const char *interface,
                   std::uint32_t) {
                    static_cast<KdeOutputOrder *>(data)->bindIfOrder(registry, id, interface);
                },
                [](void *, wl_registry *, std::uint32_t) {},
            };
            wl_registry_add_listener(registry, &listener, &order);
            wl_display_roundtrip_queue(display, queue);
            // The order is sent on binding; a round trip or two brings all of it.
            for (int trip = 0; order.announced() && trip < 2 && !order.done(); ++trip)
                if (wl_display_roundtrip_queue(display, queue) < 0)
                    break;
            // Empty when no order global was bound or no done arrived within the trips.
            first = order.first();
            // The order object leaves scope at the block's end, so its proxy goes before the queue
            // below is destroyed.
            wl_registry_destroy(registry);
        }
    }
    wl_event_queue_destroy(queue);
    return first;
}

} // namespace velkrand
