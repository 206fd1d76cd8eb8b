// SPDX-License-Identifier: MIT
// The library the velkrand command loads for the window and for a grab through Qt.
#include "WindowEntry.h"

#include "CaughtFailure.h"
#include "PictureEncoding.h"
#include "Platform.h"
#include "QtNative.h"
#include "ScopedVariable.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QScreen>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names the desktop knows the program by, the same in both modes.
void nameApplication()
{
    // The application's own name, not a display name: Qt would append that to every caption.
    QCoreApplication::setApplicationName(QStringLiteral("Velkrand"));
    // Names the installed desktop entry, whose icon and name the desktop shows for our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velkrand.Velkrand"));
}

QtMessageHandler qtHandler = nullptr;

// Qt's diagnostics are not the command's, which says nothing on success and words its own
// failures; only what stops Qt is still told.
void onlyQtFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg)
        qtHandler(type, context, message);
}

// A folder the session gives for its runtime files that Qt takes: ours, and ours only.
bool runtimeFolderUsable()
{
    const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    struct stat status = {};
    return !folder.isEmpty() && ::stat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

} // namespace

extern "C" __attribute__((visibility("default"))) velkrand::WindowMain velkrand_window_main;
extern "C" __attribute__((visibility("default"))) velkrand::GrabJpeg velkrand_grab_jpeg;
extern "C" __attribute__((visibility("default"))) velkrand::ListScreens velkrand_list_screens;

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

namespace {

// Qt's application for the command's work with it, made once.
void startQt(const char *program)
{
    // Qt's own diagnostics stay where a user debugging it asks for them.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qtHandler = qInstallMessageHandler(onlyQtFailures);
    // Qt sees the program's name only: the command's own options are not Qt's. Qt keeps
    // a reference to the count.
    static int qtArgc = 0;
    static char *qtArgv[] = {nullptr, nullptr};
    qtArgv[0] = const_cast<char *>(program);
    qtArgc = program ? 1 : 0;
    // The command ends once the picture is written, so the application is left for the
    // exit to end: its teardown would only cost time (Qt's font database loads fontconfig's
    // whole configuration just to free it, some 50 ms).
    [[maybe_unused]] static QGuiApplication *application = nullptr;
    if (runtimeFolderUsable()) {
        application = new QGuiApplication(qtArgc, qtArgv);
    } else {
        // Qt looks its runtime folder up as it starts, and makes the one the session names,
        // or one in the temporary folder ("runtime-<user>") when that cannot be used. The
        // command makes no file but its output: for that moment the variable is unset and
        // the temporary folder is one nothing can be made in, so the lookup finds none.
        const velkrand::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
        const velkrand::ScopedVariable temporary("TMPDIR", "/dev/null");
        application = new QGuiApplication(qtArgc, qtArgv);
    }
    nameApplication();
}

} // namespace

bool velkrand_grab_jpeg(const char *program, velkrand::CapturePlan &plan, int quality,
                        std::vector<unsigned char> &jpeg, std::string &failure)
{
    try {
        startQt(program);
        const auto platform = velkrand::makeDefaultPlatform(std::move(plan));
        const QImage picture = platform->grabber->grabPrimaryScreen();
        const velkrand::JpegStream stream = velkrand::encodeJpeg(picture, quality);
        jpeg.assign(stream.data(), stream.data() + stream.size());
        return true;
    } catch (...) {
        failure = velkrand::caughtFailure().message;
    }
    return false;
}

bool velkrand_list_screens(const char *program, std::vector<velkrand::Screen> &screens,
                           std::string &failure)
{
    try {
        startQt(program);
        const QScreen *primary = QGuiApplication::primaryScreen();
        const QList<QScreen *> shown = QGuiApplication::screens();
        for (int i = 0; i < shown.size(); ++i) {
            const QScreen *screen = shown.at(i);
            const QRect place = screen->geometry();
            const QSize pixels = (QSizeF(place.size()) * screen->devicePixelRatio()).toSize();
            screens.push_back({velkrand::qtScreenName(i).toStdString(), place.x(), place.y(),
                               place.width(), place.height(), pixels.width(), pixels.height(),
                               screen->devicePixelRatio(), screen == primary});
        }
        return true;
    } catch (...) {
        failure = velkrand::caughtFailure().message;
    }
    return false;
}
