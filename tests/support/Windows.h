// SPDX-License-Identifier: MIT
#pragma once

#include "FakePlatform.h"

#include <QImage>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TForm1;
class TForm2;

namespace velkrand::test {

// Both windows over a platform, set up as the program does it, torn down after the test. Made
// from a FakePlatform, it keeps the fakes' pointers at hand (a test swaps in any real piece
// of the platform before it builds the windows).
struct Windows
{
    explicit Windows(std::unique_ptr<Platform> platform);
    explicit Windows(FakePlatform fake = makeFakePlatform());
    ~Windows();
    // Shows the main window and waits until it is on the screen.
    [[nodiscard]] bool showMain();
    std::unique_ptr<Platform> platform;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    FakePause *pause = nullptr;
    FakeGrabber *grabber = nullptr;
    FakeSaveDialog *saveDialog = nullptr;
};

// Resets the module-level state of the main window's unit, as at start-up.
void resetModuleState();

// What an error box showed: caught by a watcher that closes it with OK.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool applicationModal = false;
};

// Runs action; every error box it opens is recorded and dismissed.
std::vector<ShownBox> collectErrorBoxes(const std::function<void()> &action);

// The widget's pixels as the X server has them in its window now; nothing is painted for it.
QImage onScreen(const QWidget &widget);
// What its window paints over the widget's place in the present state, for comparison.
QImage rendered(const QWidget &widget);

} // namespace velkrand::test
