// SPDX-License-Identifier: MIT
#include "ShapeWidget.h"

#include <QPainter>

ShapeWidget::ShapeWidget(QColor fill, QColor outline, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_outline(outline)
{
    // Mouse input passes through to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_outline);
    // The outline colour stays only as a one-pixel border: a 657x49 shape gets a 655x47 fill.
    painter.fillRect(rect().adjusted(1, 1, -1, -1), m_fill);
}
