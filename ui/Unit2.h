// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class ShapeWidget;

// The About window: name, version and author credit. Modeless, created once, hidden on close.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    ShapeWidget *Shape1;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QPushButton *Button1;

    // Shows the window and brings it to the front; centred on the desktop the first time only.
    void showAbout();

    void Button1Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool placed = false;
};

extern TForm2 *Form2;
