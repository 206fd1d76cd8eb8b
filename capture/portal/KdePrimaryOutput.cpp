// SPDX-License-Identifier: MIT
#include "KdePrimaryOutput.h"

#include "KdeOutputOrder.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

namespace velkrand {

QString kdePrimaryOutputName()
{
    // Only Qt's Wayland platforms carry a wl_display; on xcb and the others the answer is empty at
    // once.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(
                        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
                           : nullptr;
    if (!display)
        return {};
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return {};
    // A wrapper of the display puts the registry, and what is bound through it, on our queue.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    QString first;
    if (wrapper) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        // The wrapper is needed only to create the registry with the private queue set, and the
        // registry keeps that queue, so the wrapper is freed right away.
        wl_proxy_wrapper_destroy(wrapper);
        if (registry) {
            KdeOutputOrder order;
            // Only the global event does work: each advertised interface is handed to the order
            // object, which decides whether to bind it. Removals are ignored because the registry
            // lives only for this call.
            static constexpr wl_registry_listener listener {
                [](void *data, wl_registry *registry, std::uint32_t id, const char *interface,
                    std::uint32_t) {
                    static_cast<KdeOutputOrder *>(data)->bindIfOrder(registry, id, interface);
                },
                [](void *, wl_registry *, std::uint32_t) {},
            };
            wl_registry_add_listener(registry, &listener, &order);
            // The first round trip delivers the registry's globals, so any binding happens during
            // it. The loop below runs only if an order was announced, and stops early when a
            // dispatch fails.
            wl_display_roundtrip_queue(display, queue);
            // The order is sent on binding; a round trip or two brings all of it.
            for (int trip = 0; order.announced() && trip < 2 && !order.done(); ++trip)
                if (wl_display_roundtrip_queue(display, queue) < 0)
                    break;
            first = QString::fromStdString(order.first());
            wl_registry_destroy(registry);
        }
    }
    // The queue is destroyed last, after the registry placed on it, on every path that created it.
    wl_event_queue_destroy(queue);
    return first;
}

} // namespace velkrand
