// SPDX-License-Identifier: MIT
#pragma once

#include <QProgressBar>

// A progress bar used as a slider: reports presses, moves and releases with the pointer's
// position in its own coordinates. The bar keeps its value within its range.
class QualityBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit QualityBar(QWidget *parent);

    // Sets the position, replacing a value outside the range by the nearest bound.
    void setPosition(int value);

    // The increment of one step; kept with the bar's other settings.
    void setStep(int step) { m_step = step; }
    int step() const { return m_step; }

signals:
    void pressed(Qt::MouseButton button, QPoint position);
    void moved(QPoint position);
    void released(Qt::MouseButton button, QPoint position);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    static bool reported(Qt::MouseButton button);

    int m_step = 10;
};
