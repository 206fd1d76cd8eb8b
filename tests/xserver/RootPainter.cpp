// SPDX-License-Identifier: MIT
#include "RootPainter.h"

#include <QElapsedTimer>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <memory>
#include <poll.h>

namespace velkrand::test {

namespace {

// xcb returns replies and errors allocated with malloc, which the caller must free; Reply does
// this when it goes out of scope.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

RootPainter::RootPainter(const QByteArray &display)
    : connection(xcb_connect(display.constData(), nullptr))
{
    // On a failed connection root and gc stay unset, and the drawing and query methods below check
    // connected() first.
    if (xcb_connection_has_error(connection))
        return;
    // Draws on the root window of the connection's first screen, using a graphics context with
    // default values.
    root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, root, 0, nullptr);
}

RootPainter::~RootPainter()
{
    // xcb_disconnect also runs after a failed connect, because xcb_connect still returns a
    // connection object that must be freed.
    xcb_disconnect(connection);
}

void RootPainter::putImage(std::uint32_t drawable, const QImage &picture)
{
    // Splits the picture into bands of whole rows of about 200000 bytes each, so each request
    // stays within the server's request size. An 800-pixel RGB32 line of 3200 bytes gives 62 rows
    // per band, 198400 bytes; a line over 200000 bytes still goes one row at a time.
    const int rowsPerBand = qMax(1, 200000 / int(picture.bytesPerLine()));
    for (int top = 0; top < picture.height(); top += rowsPerBand) {
        const int rows = qMin(rowsPerBand, picture.height() - top);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc,
                      std::uint16_t(picture.width()), std::uint16_t(rows), 0, std::int16_t(top), 0,
                      24, std::uint32_t(picture.bytesPerLine() * rows), picture.constScanLine(top));
    }
}

bool RootPainter::draw(const QImage &picture)
{
    if (!connected())
        return false;
    putImage(root, picture);
    // sync waits for a round trip, so the server has handled the drawing before the caller looks
    // at the screen.
    return sync();
}

bool RootPainter::setBackground(const QImage &picture)
{
    if (!connected())
        return false;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, 24, pixmap, root, std::uint16_t(picture.width()),
                      std::uint16_t(picture.height()));
    putImage(pixmap, picture);
    xcb_change_window_attributes(connection, root, XCB_CW_BACK_PIXMAP, &pixmap);
    // A width and height of 0 clear to the window's edges, so the whole root is repainted with the
    // new background.
    xcb_clear_area(connection, 0, root, 0, 0, 0, 0);
    // The root keeps its own reference to the pixmap as its background, so freeing the id here
    // does not remove the picture.
    xcb_free_pixmap(connection, pixmap);
    return sync();
}

// Sent by hand: libxcb 1.15's xcb_randr_set_monitor wrapper trips an assertion in its own
// request writer.
bool RootPainter::addMonitor(const QByteArray &name, const QRect &rect, bool primary)
{
    if (!connected())
        return false;
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()),
        nullptr));
    if (!atom)
        return false;
    xcb_randr_monitor_info_t info {};
    info.name = atom->atom;
    info.primary = primary;
    info.x = std::int16_t(rect.x());
    info.y = std::int16_t(rect.y());
    info.width = std::uint16_t(rect.width());
    info.height = std::uint16_t(rect.height());
    // The physical size is set to a quarter of the pixel count, so 1920 pixels become 480
    // millimetres.
    info.width_in_millimeters = std::uint32_t(rect.width() / 4);
    info.height_in_millimeters = std::uint32_t(rect.height() / 4);
    xcb_randr_set_monitor_request_t request {};
    request.window = root;
    // xcb_send_request needs two spare entries in front of the vector it receives, for its own
    // header, so parts 0 and 1 stay free and parts + 2 is passed.
    struct iovec parts[4] {};
    parts[2] = {&request, sizeof request};
    parts[3] = {&info, sizeof info};
    // The fields are two vector parts, the RandR extension, the SetMonitor opcode, and 1 for a
    // request with no reply.
    static const xcb_protocol_request_t protocol {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    const xcb_void_cookie_t cookie {
        xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    // A checked request reports a failure here rather than as an event; a null error means the
    // server accepted the monitor.
    const Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    return error == nullptr;
}

bool RootPainter::addMonitors(const QList<Monitor> &monitors)
{
    int number = 0;
    for (const Monitor &monitor : monitors) {
        // Names run TEST-1, TEST-2 and so on; the first failure stops the loop and leaves the
        // monitors already added in place.
        if (!addMonitor("TEST-" + QByteArray::number(++number), monitor.rect, monitor.primary))
            return false;
    }
    return true;
}

bool RootPainter::setResources(const QByteArray &resources)
{
    if (!connected())
        return false;
    // Replaces the root's RESOURCE_MANAGER text, which X clients read for resource settings when
    // they connect.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, std::uint32_t(resources.size()), resources.constData());
    return sync();
}

bool RootPainter::addWindow(const QRect &rect, QRgb colour)
{
    if (!connected())
        return false;
    const xcb_window_t window = xcb_generate_id(connection);
    // Override-redirect keeps a window manager from taking over the window, so it appears where
    // rect puts it; only the low 24 bits of colour form the pixel.
    const std::uint32_t values[] = {colour & 0xffffff, 1}; // background, override-redirect
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, std::int16_t(rect.x()),
                      std::int16_t(rect.y()), std::uint16_t(rect.width()),
                      std::uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    return sync();
}

bool RootPainter::showsWindow(const QByteArray &name)
{
    if (!connected())
        return false;
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    // Only direct children of the root are checked. A child counts if it is viewable and its
    // WM_NAME, read up to 256 bytes, equals name exactly.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const Reply<xcb_get_property_reply_t> title(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64),
            nullptr));
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr));
        if (title && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE
            && QByteArray(static_cast<const char *>(xcb_get_property_value(title.get())),
                          xcb_get_property_value_length(title.get()))
                == name)
            return true;
    }
    return false;
}

bool RootPainter::answersWithin(int milliseconds)
{
    // One GetInputFocus request is outstanding at a time; if an earlier call timed out, this call
    // keeps waiting for the same reply instead of sending another.
    if (!pending) {
        pending = xcb_get_input_focus(connection).sequence;
        xcb_flush(connection);
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(connection, pending, &reply, &error)) {
            std::free(reply);
            std::free(error);
            pending = 0;
            return true;
        }
        const qint64 left = milliseconds - clock.elapsed();
        if (left <= 0 || xcb_connection_has_error(connection))
            return false;
        pollfd socket {xcb_get_file_descriptor(connection), POLLIN, 0};
        // Waits on the socket for the time left, then reads an event so that xcb takes in whatever
        // has arrived and the next poll can find the reply.
        poll(&socket, 1, int(left));
        std::free(xcb_poll_for_event(connection)); // reads what came; no events are asked for
    }
}

bool RootPainter::sync()
{
    // This is a round trip: when its reply comes, the server has handled every request sent before
    // it.
    const Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return reply != nullptr && xcb_connection_has_error(connection) == 0;
}

} // namespace velkrand::test
