// SPDX-License-Identifier: MIT
#pragma once

#include "ScopedVariable.h"

#include "Platform.h"

#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TForm1;
class TForm2;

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

// A picture of the given size, every pixel different from its neighbours.
QImage patternImage(int width, int height);
// Random opaque pixels: compresses badly, so its stream is large and slow to write.
QImage noiseImage(int width, int height, quint32 seed = 7);

// Pointer input as the window system delivers it to reference's window, so Qt's routing to the
// control that holds the pointer applies. The point is in reference's coordinates and may lie
// outside any control and outside the window; reference only places it.
void pressAt(QWidget *reference, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void moveTo(QWidget *reference, QPoint at);
void releaseAt(QWidget *reference, QPoint at, Qt::MouseButton button = Qt::LeftButton);

// The widget's pixels as the X server has them in its window now; nothing is painted for it.
QImage onScreen(const QWidget &widget);
// What its window paints over the widget's place in the present state, for comparison.
QImage rendered(const QWidget &widget);

// A display name with no X server behind it, or an empty string when none is free.
QString freeDisplay();

// Files on the real file system, for the save tests.
QByteArray contents(const QString &path); // empty when it cannot be read
// What libjpeg-turbo's own cjpeg writes for picture at quality, as a baseline JPEG (its files
// in folder); empty when it cannot be run.
QByteArray cjpeg(const QImage &picture, int quality, const QString &folder);
bool writeContents(const QString &path, const QByteArray &bytes);
QStringList entries(const QString &folder); // every entry, hidden ones too
// A file the user already had, which a failed save must leave as it was.
QByteArray oldJpegFile();

// Runs a command; whether it ran and exited with 0.
bool runs(const QString &program, const QStringList &arguments);

// Runs the desktop_grab helper (program) in environment: it presses "Grab Screen", is let on at
// its pause, and saves the grab to file. What it said at the end ("grabbed WIDTHxHEIGHT MS" or
// "failed: TEXT"), or what went wrong before.
QByteArray runDesktopGrab(const QString &program, const QString &file,
                          const QProcessEnvironment &environment);

// Starts one of the tests' stand-in services (fake_portal, fake_kwin: beside the test program)
// with arguments, on the session bus at address (the test's own when empty), and waits until
// it says "ready". Its errors go to the test's.
bool startFakeService(QProcess &service, const QString &name, const QStringList &arguments,
                      const QByteArray &address = {});

// Adds what process has printed since to said, and returns it: for waiting on its words with
// QTRY_VERIFY.
const QByteArray &readMore(QProcess &process, QByteArray &said);

// Prints the times a test measured, in milliseconds, after what they are of; nothing for none.
void reportTimes(const char *what, const std::vector<qint64> &milliseconds);

// Sets an environment variable, or unsets it for a null value, until it goes.
class ScopedEnvironment : public ScopedVariable
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : ScopedVariable(name, value.isNull() ? nullptr : value.constData())
    {
    }
};

// A file system mounted on folder for a test (as root), and taken away after it: "ext4", "xfs"
// or "btrfs" on a loop device made from image, "exfat" through FUSE, or "tmpfs".
class ImageMount
{
public:
    ImageMount(const QString &type, const QString &folder, const QString &image);
    ~ImageMount();
    ImageMount(const ImageMount &) = delete;
    ImageMount &operator=(const ImageMount &) = delete;

    bool mounted = false;
    QString problem = QStringLiteral("mounting a file system needs root"); // why not mounted

private:
    QString folder;
    QString loop;
};
// The bytes a save of picture at quality writes.
QByteArray encode(const QImage &picture, int quality);

} // namespace velkrand::test
