// SPDX-License-Identifier: MIT
#include "KdeOutputOrder.h"

#include "kde-output-order-v1-client-protocol.h"

#include <cstring>

namespace velkrand {

KdeOutputOrder::~KdeOutputOrder()
{
    if (order)
        kde_output_order_v1_destroy(order);
}

bool KdeOutputOrder::bindIfOrder(wl_registry *registry, std::uint32_t id, const char *interface)
{
    if (order || std::strcmp(interface, kde_output_order_v1_interface.name) != 0)
        return false;
    order = static_cast<kde_output_order_v1 *>(
        wl_registry_bind(registry, id, &kde_output_order_v1_interface, 1));
    static constexpr kde_output_order_v1_listener listener {onOutput, onDone};
    kde_output_order_v1_add_listener(order, &listener, this);
    return true;
}

void KdeOutputOrder::onOutput(void *data, kde_output_order_v1 *, const char *outputName)
{
    auto *self = static_cast<KdeOutputOrder *>(data);
    if (!self->started && outputName)
        self->announcing = outputName;
    self->started = true;
}

void KdeOutputOrder::onDone(void *data, kde_output_order_v1 *)
{
    auto *self = static_cast<KdeOutputOrder *>(data);
    self->complete = std::move(self->announcing);
    self->announcing.clear();
    self->started = false;
    self->finished = true;
}

} // namespace velkrand
