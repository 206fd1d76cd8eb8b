// SPDX-License-Identifier: MIT
#include "QualityBar.h"

#include <QMouseEvent>

#include <algorithm>

QualityBar::QualityBar(QWidget *parent)
    : QProgressBar(parent)
{
    setMouseTracking(true);
    setTextVisible(false);
}

void QualityBar::setPosition(int value)
{
    setValue(std::clamp(value, minimum(), maximum()));
}

// Only the three ordinary buttons drag; the others pass through unreported.
bool QualityBar::reported(Qt::MouseButton button)
{
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

void QualityBar::mousePressEvent(QMouseEvent *event)
{
    if (!reported(event->button()))
        return QProgressBar::mousePressEvent(event);
    emit pressed(event->button(), event->position().toPoint());
}

void QualityBar::mouseMoveEvent(QMouseEvent *event)
{
    emit moved(event->position().toPoint());
}

void QualityBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!reported(event->button()))
        return QProgressBar::mouseReleaseEvent(event);
    emit released(event->button(), event->position().toPoint());
}
