// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QWidget>

// The preview: shows a picture stretched to the view's size (nearest pixel, no smoothing) or
// one to one, optionally sizing itself to the picture. Reports mouse presses, moves and
// releases in its own coordinates.
class PictureView : public QWidget
{
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent);

    // Keeps its own copy: later changes to the caller's image do not reach the view.
    void setPicture(const QImage &picture);
    const QImage &picture() const { return m_picture; }

    void setStretch(bool on);
    bool stretch() const { return m_stretch; }

    // While on, the view takes the picture's size now and on every later picture change, and a
    // width or height set on it is replaced by the picture's.
    void setAutoSize(bool on);
    bool autoSize() const { return m_autoSize; }

    // One edge or extent at a time, the others kept.
    void setLeft(int left);
    void setTop(int top);
    void setWidth(int width);
    void setHeight(int height);

    // The picture's size in this view's coordinates: one picture pixel per device pixel.
    QSize pictureSize() const;

    // What a paint shows, at device resolution: for tests and the first paint alike.
    QImage rendered() const;

signals:
    void pressed(Qt::MouseButton button, QPoint position);
    void moved(QPoint position);
    void released(Qt::MouseButton button, QPoint position);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void applyAutoSize();
    const QImage &scaled() const;

    QImage m_picture;
    bool m_stretch = true;
    bool m_autoSize = false;
    // The stretched picture, kept until the picture, the size or the pixel ratio changes.
    mutable QImage m_scaled;
};
