// SPDX-License-Identifier: MIT
#include "ScrollBox.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

ScrollBox::ScrollBox(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    // The bars are shown and hidden by updateBars alone, never by the bars' own ranges.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setSingleStep(8);
    verticalScrollBar()->setSingleStep(8);
    // The area shows its own colour where no child covers it.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
}

void ScrollBox::scrollBy(int dx, int dy)
{
    if (dx != 0 || dy != 0)
        viewport()->scroll(dx, dy);
    updateBars();
}

void ScrollBox::scrollContentsBy(int dx, int dy)
{
    // A bar moved, by the user or by a range that no longer holds its position.
    viewport()->scroll(dx, dy);
}

bool ScrollBox::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->installEventFilter(this);
        break;
    case QEvent::ChildRemoved:
    case QEvent::Resize:
        updateBars();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool ScrollBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == horizontalScrollBar() || watched == verticalScrollBar()) {
        if (event->type() == QEvent::Wheel)
            return true;
    } else if (watched->parent() == viewport()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            updateBars();
            break;
        default:
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ScrollBox::updateBars()
{
    // Moving the children below comes back here through their move events.
    if (m_updating)
        return;
    const QScopedValueRollback<bool> guard(m_updating, true);

    QScrollBar *horizontal = horizontalScrollBar();
    QScrollBar *vertical = verticalScrollBar();
    int rangeX = 0;
    int rangeY = 0;
    const auto children = viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (const QWidget *child : children) {
        if (!child->isVisibleTo(viewport()))
            continue;
        rangeX = std::max(rangeX, horizontal->value() + child->x() + child->width());
        rangeY = std::max(rangeY, vertical->value() + child->y() + child->height());
    }

    // A bar takes room from the other axis, which may then need its bar too.
    const int barHeight = horizontal->sizeHint().height();
    const int barWidth = vertical->sizeHint().width();
    const QSize bare = maximumViewportSize()
        + QSize(verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? barWidth : 0,
                horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? barHeight : 0);
    bool showX = false;
    bool showY = false;
    for (int pass = 0; pass < 2; ++pass) {
        showX = rangeX > bare.width() - (showY ? barWidth : 0);
        showY = rangeY > bare.height() - (showX ? barHeight : 0);
    }
    setHorizontalScrollBarPolicy(showX ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(showY ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Lay out now, shown or not, so that the client extent below is the one the bars leave.
    QEvent layout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &layout);

    // A range that no longer holds a bar's position moves the bar, and the children with it.
    const QSize client = viewport()->size();
    horizontal->setPageStep(client.width());
    vertical->setPageStep(client.height());
    horizontal->setRange(0, showX ? rangeX - client.width() : 0);
    vertical->setRange(0, showY ? rangeY - client.height() : 0);
}

void ScrollBox::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
