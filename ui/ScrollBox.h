// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractScrollArea>

// A scrolling container whose children can be moved freely, with no bound keeping them in view.
class ScrollBox : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ScrollBox(QWidget *parent);

    // Where children go: the area inside the sunken edge.
    QWidget *clientArea() const { return viewport(); }

    // Moves every child by (dx, dy); the scroll bars' positions stay as they are.
    void scrollBy(int dx, int dy);

protected:
    void wheelEvent(QWheelEvent *event) override;
};
