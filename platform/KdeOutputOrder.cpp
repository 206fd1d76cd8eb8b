// SPDX-License-Identifier: MIT
#include "KdeOutputOrder.h"

#include "kde-output-order-v1-client-protocol.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <cstring>

namespace velkrand {

namespace {

// Shared with every callback through its data pointer: it holds the bound order object and the
// first output name of the last complete announcement, which is the only value returned.
struct OrderListener
{
    kde_output_order_v1 *order = nullptr;
    QString first;
    QString announcing; // the first of an announcement not yet done
    bool started = false; // within an announcement
    bool done = false;
};

// Binds only the first kde_output_order_v1 global announced, at version 1; any later one is
// skipped because order is already set.
void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
    std::uint32_t /*version*/)
{
    auto *listener = static_cast<OrderListener *>(data);
    if (!listener->order && std::strcmp(interface, kde_output_order_v1_interface.name) == 0)
        listener->order = static_cast<kde_output_order_v1 *>(
            wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1));
}

void onGlobalRemove(void *, wl_registry *, std::uint32_t) { }

const wl_registry_listener registryListener {onGlobal, onGlobalRemove};

// Keeps just the first name of an announcement: with outputs A then B, announcing stays A because
// started is already true when B arrives.
void onOutput(void *data, kde_output_order_v1 *, const char *outputName)
{
    auto *listener = static_cast<OrderListener *>(data);
    if (!listener->started)
        listener->announcing = QString::fromUtf8(outputName);
    listener->started = true;
}

// Publishes the announcement and resets for the next one, so a later complete announcement
// replaces first; one with no outputs leaves it empty.
void onDone(void *data, kde_output_order_v1 *)
{
    auto *listener = static_cast<OrderListener *>(data);
    listener->first = listener->announcing;
    listener->announcing.clear();
    listener->started = false;
    listener->done = true;
}

const kde_output_order_v1_listener orderListener {onOutput, onDone};

} // namespace

// Returns an empty string when not on Wayland, when there is no display or queue, when the
// protocol is absent, or when no announcement completes.
QString kdePrimaryOutputName()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(
                        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                           : nullptr;
    if (!display)
        return {};
    // Using a queue of our own means these round trips dispatch none of Qt's events.
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return {};
    // A wrapper of the display puts the registry, and what is bound through it, on our queue.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    OrderListener listener;
    if (wrapper) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        if (registry) {
            wl_registry_add_listener(registry, &registryListener, &listener);
            // The first round trip brings the globals and binds the order object if offered.
            wl_display_roundtrip_queue(display, queue);
            if (listener.order) {
                kde_output_order_v1_add_listener(listener.order, &orderListener, &listener);
                // The order is sent on binding; a round trip or two brings all of it.
                for (int trip = 0; trip < 2 && !listener.done; ++trip)
                    if (wl_display_roundtrip_queue(display, queue) < 0)
                        break;
                // The order proxy and the registry go before the queue they were put on.
                kde_output_order_v1_destroy(listener.order);
            }
            wl_registry_destroy(registry);
        }
    }
    wl_event_queue_destroy(queue);
    return listener.first;
}

} // namespace velkrand
