// SPDX-License-Identifier: MIT
#include "QtWindowControl.h"

#include <QGuiApplication>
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

} // namespace

void QtWindowControl::hide(QWidget &window)
{
    window.hide();
    syncDisplay();
}

void QtWindowControl::show(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace velkrand
