// SPDX-License-Identifier: MIT
#include "QtWindowControl.h"

#include "QtNative.h"

#include <QApplication>
#include <QWidget>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace velkrand {

namespace {

// On Wayland Qt writes the requests that take the surface away, but sends them only when its
// event loop runs again, which the pause does not let it. The round trip flushes them and waits
// until the compositor has handled them. It runs on a queue of its own, so none of Qt's events
// are dispatched here.
void syncWayland()
{
    wl_display *display = qtWaylandDisplay();
    if (!display)
        return;
    wl_event_queue *queue = wl_display_create_queue(display);
    if (!queue)
        return;
    wl_display_roundtrip_queue(display, queue);
    wl_event_queue_destroy(queue);
}

// Qt only queues the requests; a round trip makes sure the X server or the compositor has
// handled them before the caller starts its pause. Nothing is dispatched to the program's
// windows meanwhile.
void syncDisplay()
{
    syncWayland();
    xcb_connection_t *connection = qtX11Connection();
    if (!connection)
        return;
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Without a compositor, what the hidden window covered of another window of ours is left
// stale until that window repaints, which it cannot do during the caller's pause. Repainting
// each now, and waiting until the server has drawn it, puts it on the screen intact. Only
// paint events are sent; nothing queued is dispatched.
void repaintOtherWindows(const QWidget &hidden)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != &hidden && window->isVisible())
            window->repaint();
    }
    syncDisplay();
}

} // namespace

void QtWindowControl::hide(QWidget &window)
{
    window.hide();
    syncDisplay();
    repaintOtherWindows(window);
}

void QtWindowControl::show(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace velkrand
