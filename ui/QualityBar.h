// SPDX-License-Identifier: MIT
#pragma once

#include <QProgressBar>

#include <optional>

// A progress bar used as a slider: reports presses, moves and releases with the pointer's
// position in its own coordinates, and the position a key asks for. The bar keeps its value
// within its range and shows every change of it. It takes focus from the keyboard only, so a
// press on it leaves the focus where it was.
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

    // The position key asks for, before the bar keeps it within its range: one point down or
    // up for the arrows, ten for Page Down and Page Up, either end for Home and End; nothing
    // for any other key.
    std::optional<int> positionForKey(int key) const;

signals:
    void pressed(Qt::MouseButton button, QPoint position);
    void moved(QPoint position);
    void released(Qt::MouseButton button, QPoint position);
    void keyed(int position);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_step = 10;
};
