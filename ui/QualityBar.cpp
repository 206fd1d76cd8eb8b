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

void QualityBar::mousePressEvent(QMouseEvent *event)
{
    emit pressed(event->button(), event->position().toPoint());
}

void QualityBar::mouseMoveEvent(QMouseEvent *event)
{
    emit moved(event->position().toPoint());
}

void QualityBar::mouseReleaseEvent(QMouseEvent *event)
{
    emit released(event->button(), event->position().toPoint());
}
