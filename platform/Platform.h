// SPDX-License-Identifier: MIT
#pragma once

#include "ScreenGrabber.h"

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace velkrand {
struct CapturePlan;
}

namespace velkrand {

// Blocks the calling thread; queued events of the program wait until it returns.
class Pause
{
public:
    virtual ~Pause() = default;
    virtual void sleep(int milliseconds) = 0;
};

// Hiding and showing top-level windows around a grab.
class WindowControl
{
public:
    virtual ~WindowControl() = default;
    // Returns only once the display server has taken the window off the screen.
    virtual void hide(QWidget &window) = 0;
    // Shows the window where it was, raised and activated.
    virtual void show(QWidget &window) = 0;
};

// The modal save-file dialog.
class SaveDialog
{
public:
    virtual ~SaveDialog() = default;
    // Runs the dialog starting from fileName; returns the confirmed full path, or nothing on
    // cancel (a failure of the dialog itself counts as cancel).
    virtual std::optional<QString> run(QWidget *parent, const QString &fileName) = 0;
};

// The services the windows use; tests build one from fakes.
struct Platform
{
    std::unique_ptr<ScreenGrabber> grabber;
    std::unique_ptr<Pause> pause;
    std::unique_ptr<WindowControl> windows;
    std::unique_ptr<SaveDialog> saveDialog;
};

// The real services for the platform Qt is running on, the capture route chosen by the route
// rule. Call after QApplication exists.
std::unique_ptr<Platform> makeDefaultPlatform();
// The same with the route rule's decision already made (the command's).
std::unique_ptr<Platform> makeDefaultPlatform(CapturePlan plan);

} // namespace velkrand
