// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractScrollArea>

// A scrolling container whose children can be moved freely, with no bound keeping them in view.
//
// The scroll bars follow the children: on each axis the range is the bar's position plus the
// farthest right (or bottom) edge of a child, a bar shows when that range exceeds the client
// extent, and its position stays within 0 and the range minus the client extent, the children
// moving by any difference. Moving the children leaves the bars' positions as they are. An
// arrow click scrolls 8 pixels; the wheel scrolls nothing.
class ScrollBox : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ScrollBox(QWidget *parent);

    // Where children go: the area inside the sunken edge.
    QWidget *clientArea() const { return viewport(); }

    // Moves every child by (dx, dy), the pixels shown with them; the bars' positions stay as
    // they are and their ranges follow.
    void scrollBy(int dx, int dy);

protected:
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void updateBars();

    bool m_updating = false;
};
