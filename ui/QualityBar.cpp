// SPDX-License-Identifier: MIT
#include "QualityBar.h"

#include "PointerReport.h"
#include "QualityScale.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

QualityBar::QualityBar(QWidget *parent)
    : QProgressBar(parent)
{
    setMouseTracking(true);
    setTextVisible(false);
    setFocusPolicy(Qt::TabFocus);
    // QProgressBar repaints only for changes it deems wide enough in pixels, so a small one
    // would leave the old fill on the screen.
    connect(this, &QProgressBar::valueChanged, this, qOverload<>(&QWidget::update));
}

void QualityBar::setPosition(int value)
{
    setValue(std::clamp(value, minimum(), maximum()));
}

std::optional<int> QualityBar::positionForKey(int key) const
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        return value() - velkrand::quality::keyStep;
    case Qt::Key_Right:
    case Qt::Key_Up:
        return value() + velkrand::quality::keyStep;
    case Qt::Key_PageDown:
        return value() - velkrand::quality::keyPage;
    case Qt::Key_PageUp:
        return value() + velkrand::quality::keyPage;
    case Qt::Key_Home:
        return minimum();
    case Qt::Key_End:
        return maximum();
    default:
        return std::nullopt;
    }
}

void QualityBar::paintEvent(QPaintEvent *event)
{
    QProgressBar::paintEvent(event);
    if (!hasFocus())
        return;
    // Styles draw no focus on a progress bar: a dotted frame in the text colour, just inside
    // the edge, stands out on the fill and on the empty groove alike.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(2, 2, -3, -3));
}

void QualityBar::keyPressEvent(QKeyEvent *event)
{
    const std::optional<int> position = positionForKey(event->key());
    if (!position)
        return QProgressBar::keyPressEvent(event);
    emit keyed(*position);
}

bool QualityBar::event(QEvent *event)
{
    return velkrand::reportPointer(*this, event) || QProgressBar::event(event);
}
