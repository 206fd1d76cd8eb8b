// SPDX-License-Identifier: MIT
#include "ScrollBox.h"

#include <QWheelEvent>

ScrollBox::ScrollBox(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area shows its own colour where no child covers it.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
}

void ScrollBox::scrollBy(int dx, int dy)
{
    const auto children = viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        child->move(child->pos() + QPoint(dx, dy));
}

void ScrollBox::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
