// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QWidget>

// A filled rectangle with a one-pixel outline, drawn beneath the window's other controls.
class ShapeWidget : public QWidget
{
    Q_OBJECT
public:
    ShapeWidget(QColor fill, QColor outline, QWidget *parent);

    QColor fill() const { return m_fill; }
    QColor outline() const { return m_outline; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_outline;
};
