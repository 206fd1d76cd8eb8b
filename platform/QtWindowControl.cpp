// SPDX-License-Identifier: MIT
#include "QtWindowControl.h"

#include <QApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>

namespace velkrand {

namespace {

// Qt only queues the unmap request; a round trip makes sure the server has handled it before
// the caller starts its pause. Nothing is dispatched to the program's windows meanwhile.
void syncDisplay()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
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
