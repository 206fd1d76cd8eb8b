// SPDX-License-Identifier: MIT
#include "Input.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

namespace velkrand::test {

namespace {

// The point in the window's coordinates; QTest warns of points past the right or bottom edge.
QPoint windowPoint(QWidget *reference, QPoint at)
{
    // Events go to the top-level window's handle, so the point is mapped into that window's
    // coordinates.
    QWidget *top = reference->window();
    const QPoint point = reference->mapTo(top, at);
    // QTest reads (0, 0) as "the window's centre".
    if (point.isNull())
        qFatal("pointer input at the window's top-left pixel cannot be sent");
    const QSize size = top->windowHandle()->geometry().size();
    // Points off the right or bottom edge are allowed; for a 200x100 window, (200, 50) has its
    // warning ignored, so QTest prints nothing for it.
    if (point.x() >= size.width() || point.y() >= size.height())
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("Mouse event at %1, %2 occurs outside target window (%3x%4).")
                           .arg(point.x())
                           .arg(point.y())
                           .arg(size.width())
                           .arg(size.height())));
    return point;
}

} // namespace

void pressAt(QWidget *reference, QPoint at, Qt::MouseButton button)
{
    const QPoint point = windowPoint(reference, at);
    // Sent to the window, not to reference, so Qt picks the control under the point or holding the
    // pointer.
    QTest::mousePress(reference->window()->windowHandle(), button, {}, point);
}

void moveTo(QWidget *reference, QPoint at)
{
    const QPoint point = windowPoint(reference, at);
    QTest::mouseMove(reference->window()->windowHandle(), point);
}

void releaseAt(QWidget *reference, QPoint at, Qt::MouseButton button)
{
    const QPoint point = windowPoint(reference, at);
    QTest::mouseRelease(reference->window()->windowHandle(), button, {}, point);
}

} // namespace velkrand::test
