// SPDX-License-Identifier: MIT
#include "PictureView.h"

#include "PointerReport.h"

#include <QPainter>
#include <QWheelEvent>

PictureView::PictureView(QWidget *parent)
    : QWidget(parent)
{
    // Tracking delivers moves with no button held, so moved is emitted for every move while
    // enabled.
    setMouseTracking(true);
}

void PictureView::setPicture(const QImage &picture)
{
    m_picture = picture;
    // scaled() rebuilds only on a size or ratio change, so without this a new picture would show
    // the old stretched copy.
    m_scaled = QImage();
    applyAutoSize();
    update();
}

void PictureView::setStretch(bool on)
{
    m_stretch = on;
    update();
}

void PictureView::setAutoSize(bool on)
{
    m_autoSize = on;
    // Turning it off keeps the current size; turning it on resizes at once.
    applyAutoSize();
}

void PictureView::setLeft(int left)
{
    move(left, y());
}

void PictureView::setTop(int top)
{
    move(x(), top);
}

void PictureView::setWidth(int width)
{
    resize(width, height());
    // Under auto size the picture's size replaces the width just set.
    applyAutoSize();
}

void PictureView::setHeight(int height)
{
    resize(width(), height);
    applyAutoSize();
}

QSize PictureView::pictureSize() const
{
    // Divides by the image's own pixel ratio: 1920x1080 at ratio 2 gives 960x540.
    return m_picture.deviceIndependentSize().toSize();
}

void PictureView::applyAutoSize()
{
    if (m_autoSize && !m_picture.isNull())
        resize(pictureSize());
}

const QImage &PictureView::scaled() const
{
    const qreal ratio = devicePixelRatioF();
    // Device pixels: a 649x460 view at ratio 1.5 gives 973.5x690, rounded to 974x690.
    const QSize target = (QSizeF(size()) * ratio).toSize();
    if (m_scaled.size() != target || m_scaled.devicePixelRatio() != ratio) {
        m_scaled = m_picture.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The ratio makes the painter draw the copy at the view's logical size.
        m_scaled.setDevicePixelRatio(ratio);
    }
    return m_scaled;
}

QImage PictureView::rendered() const
{
    if (m_picture.isNull())
        return {};
    if (m_stretch)
        return scaled();
    return m_picture;
}

void PictureView::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), rendered());
}

void PictureView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // The move cursor only means something once there is a picture to drag.
        if (isEnabled())
            setCursor(Qt::SizeAllCursor);
        else
            unsetCursor();
    }
    QWidget::changeEvent(event);
}

bool PictureView::event(QEvent *event)
{
    // A disabled view's input goes to QWidget::event unreported.
    return velkrand::reportPointer(*this, event) || QWidget::event(event);
}

void PictureView::wheelEvent(QWheelEvent *event)
{
    // The wheel does not pan the preview.
    event->accept();
}
