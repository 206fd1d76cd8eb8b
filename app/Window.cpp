// SPDX-License-Identifier: MIT
// The library the velkrand command loads for the window and for a grab through Qt.
#include "WindowLibrary.h"

#include "Failure.h"
#include "Messages.h"
#include "PictureEncoding.h"
#include "Platform.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>

#include <memory>
#include <new>

namespace {

// The names the desktop knows the program by, the same in both modes.
void nameApplication()
{
    // The application's own name, not a display name: Qt would append that to every caption.
    QCoreApplication::setApplicationName(QStringLiteral("Velkrand"));
    // Names the installed desktop entry, whose icon and name the desktop shows for our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velkrand.Velkrand"));
}

} // namespace

extern "C" __attribute__((visibility("default"))) velkrand::WindowMain velkrand_window_main;
extern "C" __attribute__((visibility("default"))) velkrand::GrabJpeg velkrand_grab_jpeg;

int velkrand_window_main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    nameApplication();

    const auto platform = velkrand::makeDefaultPlatform();
    const auto mainWindow = std::make_unique<TForm1>(*platform);
    Form1 = mainWindow.get();
    const auto aboutWindow = std::make_unique<TForm2>();
    Form2 = aboutWindow.get();

    Form1->show();
    QApplication::exec();
    return 0;
}

bool velkrand_grab_jpeg(
    int argc, char *argv[], int quality, std::vector<unsigned char> &jpeg, std::string &failure)
{
    try {
        // Qt sees the program's name only: the command's own options are not Qt's.
        int qtArgc = argc > 0 ? 1 : 0;
        QGuiApplication app(qtArgc, argv);
        nameApplication();
        const auto platform = velkrand::makeDefaultPlatform();
        const QImage picture = platform->grabber->grabPrimaryScreen();
        const velkrand::JpegStream stream = velkrand::encodeJpeg(picture, quality);
        jpeg.assign(stream.data(), stream.data() + stream.size());
        return true;
    } catch (const velkrand::Abort &) {
        failure = "The screenshot was cancelled";
    } catch (const std::bad_alloc &) {
        failure = velkrand::messages::outOfMemory;
    } catch (const std::exception &error) {
        failure = error.what();
    } catch (...) {
        failure = "Unknown failure";
    }
    return false;
}
