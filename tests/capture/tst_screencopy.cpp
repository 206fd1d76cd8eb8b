// SPDX-License-Identifier: MIT
// The compositor's own capture where a real compositor cannot be made to misbehave: fake_compositor
// copies a known picture in the pixel format and row order it is told, or fails the copy. The
// command runs as a real process against it; the window's grabber runs in this process, on the
// test's X server with the compositor beside it, as under XWayland.
#include "CaptureRoute.h"
#include "FakeCompositor.h"
#include "Files.h"
#include "Pictures.h"
#include "Platform.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <wayland-client-protocol.h>

#include <memory>

using velkrand::test::cjpeg;
using velkrand::test::contents;

namespace {

QImage expectedPicture()
{
    QImage picture(fakeWidth, fakeHeight, QImage::Format_RGB32);
    for (int y = 0; y < fakeHeight; ++y) {
        for (int x = 0; x < fakeWidth; ++x)
            picture.setPixel(x, y, 0xff000000u | fakePixel(x, y));
    }
    return picture;
}

} // namespace

class ScreencopyTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void command_data();
    void command();
    void window_data();
    void window();

private:
    // Starts the fake compositor; its socket's name is set as WAYLAND_DISPLAY for what runs next.
    bool startCompositor(std::uint32_t format, bool yInvert, const char *behaviour);
    QProcessEnvironment commandEnvironment() const;

    QTemporaryDir runtime;
    std::unique_ptr<QProcess> compositor;
    int compositors = 0;
    QString socket;
};

void ScreencopyTest::initTestCase()
{
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // The portal, where the rule or a refusal sends a grab, is out of reach: its message shows
    // that it was asked.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(runtime.path()) + "/no-bus");
    qunsetenv("VELKRAND_CAPTURE_ROUTE");
}

void ScreencopyTest::cleanup()
{
    if (compositor) {
        compositor->kill();
        compositor->waitForFinished(5000);
        compositor.reset();
    }
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
}

bool ScreencopyTest::startCompositor(std::uint32_t format, bool yInvert, const char *behaviour)
{
    socket = QStringLiteral("velkrand-fake-%1").arg(++compositors);
    compositor = std::make_unique<QProcess>();
    compositor->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor->start(QStringLiteral(FAKE_COMPOSITOR),
                      {socket, QString::number(format),
                       yInvert ? QStringLiteral("1") : QStringLiteral("0"),
                       QString::fromLatin1(behaviour)});
    if (!compositor->waitForStarted(5000))
        return false;
    while (!compositor->canReadLine()) {
        if (!compositor->waitForReadyRead(10000))
            return false;
    }
    if (compositor->readLine().trimmed() != "ready")
        return false;
    qputenv("WAYLAND_DISPLAY", socket.toLatin1());
    qputenv("XDG_SESSION_TYPE", "wayland");
    return true;
}

QProcessEnvironment ScreencopyTest::commandEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // Where Qt is loaded after a refusal, it runs on the test's X server, as under XWayland.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

void ScreencopyTest::command_data()
{
    QTest::addColumn<uint>("format");
    QTest::addColumn<bool>("yInvert");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("failure"); // what the command says, empty: the exact picture

    QTest::newRow("XRGB8888") << uint(WL_SHM_FORMAT_XRGB8888) << false << "copy" << QString();
    QTest::newRow("ARGB8888, rows bottom to top")
        << uint(WL_SHM_FORMAT_ARGB8888) << true << "copy" << QString();
    QTest::newRow("XBGR8888") << uint(WL_SHM_FORMAT_XBGR8888) << false << "copy" << QString();
    QTest::newRow("ABGR8888, rows bottom to top")
        << uint(WL_SHM_FORMAT_ABGR8888) << true << "copy" << QString();
    QTest::newRow("the copy fails")
        << uint(WL_SHM_FORMAT_XRGB8888) << false << "fail"
        << "velkrand: The Wayland compositor could not copy the screen.";
    // Never a picture of wrong colours: the window's way, through the portal, is taken.
    QTest::newRow("a format not read")
        << uint(WL_SHM_FORMAT_RGB565) << false << "copy"
        << "velkrand: The Wayland compositor copies the screen in a pixel format this program "
           "does not read (RG16); Cannot take a screenshot: no D-Bus session bus to reach the "
           "desktop portal";
}

void ScreencopyTest::command()
{
    QFETCH(uint, format);
    QFETCH(bool, yInvert);
    QFETCH(QString, behaviour);
    QFETCH(QString, failure);
    QVERIFY(startCompositor(format, yInvert, qPrintable(behaviour)));

    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("shot.jpg"));
    QProcess command;
    command.setProcessEnvironment(commandEnvironment());
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-q"), QStringLiteral("85"), QStringLiteral("-o"), file});
    QVERIFY(command.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(command.readAllStandardError());
    if (!failure.isEmpty()) {
        QCOMPARE(command.exitCode(), 1);
        QVERIFY2(said.startsWith(failure), qPrintable(said));
        QVERIFY(!QFile::exists(file));
        return;
    }
    QVERIFY2(command.exitCode() == 0, qPrintable(said));
    QCOMPARE(said, QString());

    // libjpeg-turbo's own encoding of the picture the compositor holds.
    const QByteArray oracle = cjpeg(expectedPicture(), 85, scratch.path());
    QVERIFY(!oracle.isEmpty());
    QVERIFY2(contents(file) == oracle, "not cjpeg's bytes for the compositor's picture");
}

void ScreencopyTest::window_data()
{
    QTest::addColumn<uint>("format");
    QTest::addColumn<bool>("yInvert");
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("failure");

    QTest::newRow("XBGR8888, rows bottom to top")
        << uint(WL_SHM_FORMAT_XBGR8888) << true << "copy" << QString();
    QTest::newRow("the copy fails") << uint(WL_SHM_FORMAT_ARGB8888) << false << "fail"
                                    << "The Wayland compositor could not copy the screen";
    QTest::newRow("a format not read")
        << uint(WL_SHM_FORMAT_RGB565) << false << "copy"
        << "The Wayland compositor copies the screen in a pixel format this program does not "
           "read (RG16); Cannot take a screenshot: no D-Bus session bus to reach the desktop "
           "portal";
}

void ScreencopyTest::window()
{
    QFETCH(uint, format);
    QFETCH(bool, yInvert);
    QFETCH(QString, behaviour);
    QFETCH(QString, failure);
    QVERIFY(startCompositor(format, yInvert, qPrintable(behaviour)));

    const std::unique_ptr<velkrand::Platform> platform = velkrand::makeDefaultPlatform();
    if (!failure.isEmpty()) {
        try {
            platform->grabber->grabPrimaryScreen();
            QFAIL("a picture where there is none");
        } catch (const velkrand::Failure &refusal) {
            QVERIFY2(QString::fromStdString(refusal.what()).startsWith(failure), refusal.what());
        }
        return;
    }
    const QImage picture = platform->grabber->grabPrimaryScreen();
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    QCOMPARE(picture, expectedPicture());
}

QTEST_MAIN(ScreencopyTest)

#include "tst_screencopy.moc"
