// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <Qt>

class QWidget;

namespace velkrand::test {

// Pointer input as the window system delivers it to reference's window, so Qt's routing to the
// control that holds the pointer applies. The point is in reference's coordinates and may lie
// outside any control and outside the window; reference only places it.
void pressAt(QWidget *reference, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void moveTo(QWidget *reference, QPoint at);
void releaseAt(QWidget *reference, QPoint at, Qt::MouseButton button = Qt::LeftButton);

} // namespace velkrand::test
