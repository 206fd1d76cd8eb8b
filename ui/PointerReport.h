// SPDX-License-Identifier: MIT
#pragma once

#include <QMouseEvent>

namespace velkrand {

// Only the three ordinary buttons drag; the others pass through unreported.
inline bool reportsButton(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

// Turns a control's mouse input into its pressed, moved and released signals, with the
// pointer's position in its own coordinates: presses (a double click is a press) and releases
// of the ordinary buttons, and every move. Returns false for anything else, which the control's
// own event handling then takes, as it does all input while the control is disabled.
template<typename Control>
bool reportPointer(Control &control, QEvent *event)
{
    if (!control.isEnabled())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!reportsButton(mouse->button()))
            return false;
        const QPoint position = mouse->position().toPoint();
        if (event->type() == QEvent::MouseButtonRelease)
            emit control.released(mouse->button(), position);
        else
            emit control.pressed(mouse->button(), position);
        return true;
    }
    case QEvent::MouseMove:
        emit control.moved(static_cast<QMouseEvent *>(event)->position().toPoint());
        return true;
    default:
        return false;
    }
}

} // namespace velkrand
