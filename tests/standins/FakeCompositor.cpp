// SPDX-License-Identifier: MIT
// A compositor of our own for what a real one cannot be made to do: it offers one output and
// the screen copy protocol, and copies a known picture in the pixel format and row order it is
// told, or fails the copy; or it is KWin as clients see it, with KDE's output order and no
// screen copy.
//   fake_compositor SOCKET FORMAT Y_INVERT BEHAVIOUR
// SOCKET is created in XDG_RUNTIME_DIR; FORMAT a wl_shm format code; Y_INVERT 0 or 1;
// BEHAVIOUR "copy", "fail" or "kwin". "ready" is printed once clients can connect, and
// "connected" each time one does. The picture's pixel (x, y), as shown, is fakePixel(x, y) of
// FakeCompositor.h.
#include "FakeCompositor.h"

#include "kde-output-order-v1-server-protocol.h"
#include "wlr-screencopy-unstable-v1-server-protocol.h"

#include <wayland-server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings
{
    std::uint32_t format = WL_SHM_FORMAT_XRGB8888;
    bool yInvert = false;
    bool fail = false;
} settings;

// The word of one pixel as format stores it; the alpha byte is left half set where the format
// has one, so that a reader that takes it for colour shows.
std::uint32_t stored(std::uint32_t rgb)
{
    const std::uint32_t r = (rgb >> 16) & 0xff;
    const std::uint32_t g = (rgb >> 8) & 0xff;
    const std::uint32_t b = rgb & 0xff;
    switch (settings.format) {
    case WL_SHM_FORMAT_XBGR8888:
        return 0x5a000000u | (b << 16) | (g << 8) | r;
    case WL_SHM_FORMAT_ABGR8888:
        return 0x80000000u | (b << 16) | (g << 8) | r;
    case WL_SHM_FORMAT_ARGB8888:
        return 0x80000000u | rgb;
    default:
        return 0x5a000000u | rgb;
    }
}

void copy(wl_client *, wl_resource *frame, wl_resource *buffer)
{
    if (settings.fail) {
        zwlr_screencopy_frame_v1_send_failed(frame);
        return;
    }
    wl_shm_buffer *shm = wl_shm_buffer_get(buffer);
    if (!shm || wl_shm_buffer_get_width(shm) != fakeWidth
        || wl_shm_buffer_get_height(shm) != fakeHeight
        || wl_shm_buffer_get_format(shm) != settings.format) {
        wl_resource_post_error(frame, ZWLR_SCREENCOPY_FRAME_V1_ERROR_INVALID_BUFFER, "bad buffer");
        return;
    }
    const int stride = wl_shm_buffer_get_stride(shm);
    wl_shm_buffer_begin_access(shm);
    auto *data = static_cast<unsigned char *>(wl_shm_buffer_get_data(shm));
    for (int y = 0; y < fakeHeight; ++y) {
        const int row = settings.yInvert ? fakeHeight - 1 - y : y;
        for (int x = 0; x < fakeWidth; ++x) {
            const std::uint32_t word = stored(fakePixel(x, y));
            std::memcpy(data + std::size_t(row) * stride + std::size_t(x) * 4, &word, 4);
        }
    }
    wl_shm_buffer_end_access(shm);
    zwlr_screencopy_frame_v1_send_flags(
        frame, settings.yInvert ? ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT : 0);
    zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
}

void destroy(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

const struct zwlr_screencopy_frame_v1_interface frameImplementation = {copy, destroy, copy};

void startFrame(wl_client *client, wl_resource *manager, std::uint32_t id)
{
    wl_resource *frame = wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                                            wl_resource_get_version(manager), id);
    if (!frame) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(frame, &frameImplementation, nullptr, nullptr);
    zwlr_screencopy_frame_v1_send_buffer(frame, settings.format, fakeWidth, fakeHeight,
                                         std::uint32_t(fakeWidth) * 4);
    if (wl_resource_get_version(frame) >= 3)
        zwlr_screencopy_frame_v1_send_buffer_done(frame);
}

void captureOutput(wl_client *client, wl_resource *manager, std::uint32_t id, std::int32_t,
                   wl_resource *)
{
    startFrame(client, manager, id);
}

void captureRegion(wl_client *client, wl_resource *manager, std::uint32_t id, std::int32_t,
                   wl_resource *, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    startFrame(client, manager, id);
}

const struct zwlr_screencopy_manager_v1_interface managerImplementation
    = {captureOutput, captureRegion, destroy};

void bindManager(wl_client *client, void *, std::uint32_t version, std::uint32_t id)
{
    wl_resource *manager
        = wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, int(version), id);
    if (!manager) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(manager, &managerImplementation, nullptr, nullptr);
}

void release(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

const struct wl_output_interface outputImplementation = {release};

void bindOutput(wl_client *client, void *, std::uint32_t version, std::uint32_t id)
{
    wl_resource *output = wl_resource_create(client, &wl_output_interface, int(version), id);
    if (!output) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(output, &outputImplementation, nullptr, nullptr);
    wl_output_send_geometry(output, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "fake", "fake",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, fakeWidth,
                        fakeHeight, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(output, 1);
    if (version >= WL_OUTPUT_NAME_SINCE_VERSION)
        wl_output_send_name(output, "FAKE-1");
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(output);
}

void destroyOrder(wl_client *, wl_resource *resource)
{
    wl_resource_destroy(resource);
}

const struct kde_output_order_v1_interface orderImplementation = {destroyOrder};

// KDE's order: the one output, the primary.
void bindOrder(wl_client *client, void *, std::uint32_t version, std::uint32_t id)
{
    wl_resource *order
        = wl_resource_create(client, &kde_output_order_v1_interface, int(version), id);
    if (!order) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(order, &orderImplementation, nullptr, nullptr);
    kde_output_order_v1_send_output(order, "FAKE-1");
    kde_output_order_v1_send_done(order);
}

void clientConnected(wl_listener *, void *)
{
    std::puts("connected");
    std::fflush(stdout);
}

wl_listener connections {{}, clientConnected};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 5)
        return 2;
    settings.format = std::uint32_t(std::strtoul(argv[2], nullptr, 0));
    settings.yInvert = std::strcmp(argv[3], "1") == 0;
    settings.fail = std::strcmp(argv[4], "fail") == 0;
    const bool kwin = std::strcmp(argv[4], "kwin") == 0;

    wl_display *display = wl_display_create();
    if (!display || wl_display_add_socket(display, argv[1]) != 0)
        return 1;
    wl_display_init_shm(display);
    for (const std::uint32_t format :
         {WL_SHM_FORMAT_XBGR8888, WL_SHM_FORMAT_ABGR8888, WL_SHM_FORMAT_RGB565})
        wl_display_add_shm_format(display, format);
    if (!wl_global_create(display, &wl_output_interface, 4, nullptr, bindOutput))
        return 1;
    if (kwin ? !wl_global_create(display, &kde_output_order_v1_interface, 1, nullptr, bindOrder)
             : !wl_global_create(display, &zwlr_screencopy_manager_v1_interface, 3, nullptr,
                                 bindManager))
        return 1;
    wl_display_add_client_created_listener(display, &connections);
    std::puts("ready");
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
