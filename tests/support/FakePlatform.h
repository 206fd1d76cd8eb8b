// SPDX-License-Identifier: MIT
#pragma once

#include "Platform.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velkrand::test {

// A pause that returns at once, recording what was asked and running an optional action in
// place of the wait (for example posting input that must not be handled during the pause).
class FakePause final : public Pause
{
public:
    void sleep(int milliseconds) override;
    std::vector<int> calls;
    std::function<void()> during;
};

// Hands out prepared pictures, or throws when told to.
class FakeGrabber final : public ScreenGrabber
{
public:
    QImage grabPrimaryScreen() override;
    std::vector<QImage> pictures; // handed out in order
    QString failure; // thrown as a Failure when not empty
    bool refuse = false; // throws GrabRefused with failure
    bool abort = false; // throws Abort
    int calls = 0;
};

// Answers the save dialog from a queue of paths; an empty optional is a cancel.
class FakeSaveDialog final : public SaveDialog
{
public:
    std::optional<QString> run(QWidget *parent, const QString &fileName) override;
    std::vector<std::optional<QString>> answers;
    std::vector<QString> offered; // the file name the dialog started from, per run
};

// A platform of fakes; the returned pointers stay owned by the platform.
struct FakePlatform
{
    std::unique_ptr<Platform> platform;
    FakePause *pause;
    FakeGrabber *grabber; // null when the program's own grabber is used
    FakeSaveDialog *saveDialog;
};
FakePlatform makeFakePlatform();
// The program's own grabber and window control; only the pause and the dialog are fakes.
FakePlatform makeRealGrabPlatform();

} // namespace velkrand::test
