// SPDX-License-Identifier: MIT
// The desktop portal's screenshot, against a portal of our own on a private session bus:
// each answer a portal can give, what happens to its file, and that the wait handles none
// of the program's queued events.
#include "FakePlatform.h"
#include "Files.h"
#include "Pictures.h"
#include "PrivateBus.h"
#include "PrivateXServer.h"
#include "Processes.h"
#include "RootPainter.h"
#include "ScopedEnvironment.h"
#include "Windows.h"

#include "ErrorBox.h"
#include "Failure.h"
#include "FallbackScreenGrabber.h"
#include "Messages.h"
#include "PortalScreenGrabber.h"
#include "Unit1.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace velkrand::test;
using velkrand::PortalScreenGrabber;

namespace {

// What the file the portal names holds.
enum class PortalFile : std::uint8_t { Picture, Garbage, Fifo, Huge };

const auto testTimeout = std::chrono::milliseconds(1500);
// The name KDE's portal gives its picture in the Pictures folder.
const QString newScreenshotName = QStringLiteral("Screenshot_20240504_101112.png");
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

// The folders the grab may touch, all inside one temporary folder: a home with its Pictures,
// the temporary folder, and a runtime folder with a document portal's folder in it.
struct Folders
{
    explicit Folders(const QString &base)
        : home(base + QStringLiteral("/home"))
        , pictures(home + QStringLiteral("/Pictures"))
        , temporary(base + QStringLiteral("/tmp"))
        , runtime(base + QStringLiteral("/run"))
        , documents(runtime + QStringLiteral("/doc/a1b2c3"))
    {
        for (const QString &folder : {pictures, temporary, documents})
            QDir().mkpath(folder);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit());
        qputenv("TMPDIR", temporary.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    QString home, pictures, temporary, runtime, documents;
};

QString folderBase;

} // namespace

Q_DECLARE_METATYPE(PortalFile)

class PortalTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void answers_data();
    void answers();
    void bigDesktop_data();
    void bigDesktop();
    void sessionBus_data();
    void sessionBus();
    void busGoesAway_data();
    void busGoesAway();
    void grabButton_data();
    void grabButton();
    void primaryPart_data();
    void primaryPart();
    void temporaryFiles_data();
    void temporaryFiles();
    void backendFollowsSession_data();
    void backendFollowsSession();
    void fallbackAfterRefusal_data();
    void fallbackAfterRefusal();
    void commandLine_data();
    void commandLine();
    void mixedScalesOnX11();
    void namedScreen_data();
    void namedScreen();

private:
    // Starts the fake portal on the session bus, or on the bus at address when given; source is
    // what the save modes copy.
    bool startPortal(const QString &mode, const QString &file = {}, const QByteArray &address = {},
                     const QString &source = {});
    QString writeFixture(const QString &folder);

    Folders folders {folderBase};
    const QImage fixture = patternImage(320, 200);
    std::unique_ptr<QProcess> portal;
};

void PortalTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "no private bus: dbus-daemon is needed (scripts/deps test)");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    QVERIFY(!bus.interface()->isServiceRegistered(portalName));
}

void PortalTest::cleanup()
{
    if (portal) {
        portal->terminate();
        portal->waitForFinished(5000);
        portal.reset();
    }
    // The next portal can only take the name once the bus has seen this one go.
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(portalName));
}

bool PortalTest::startPortal(const QString &mode, const QString &file, const QByteArray &address,
                             const QString &source)
{
    portal = std::make_unique<QProcess>();
    return startFakeService(*portal, QStringLiteral("fake_portal"), {mode, file, source}, address);
}

QString PortalTest::writeFixture(const QString &folder)
{
    // A name with blanks, as desktops give them, travels percent-encoded in the URI.
    const QString path = folder + QStringLiteral("/Screenshot from 2024-05-04 10-11-12.png");
    QFile::remove(path); // a fifo a row left there would block the write
    return fixture.save(path, "PNG") ? path : QString();
}

void PortalTest::answers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("folder"); // where the portal's file is; empty for none
    QTest::addColumn<PortalFile>("content"); // what that file holds
    QTest::addColumn<QString>("failure"); // part of the message; empty for a picture or abort
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<bool>("closed"); // the request was closed

    const QString temporary = folders.temporary;
    const QString timedOut
        = QStringLiteral("did not answer the screenshot request within 1.5 seconds");
    QTest::newRow("picture in the temporary folder")
        << "answer" << temporary << PortalFile::Picture << "" << false << false << false;
    // There before the request: the user's own, whatever the portal says.
    QTest::newRow("picture in the Pictures folder")
        << "answer" << folders.pictures << PortalFile::Picture << "" << false << true << false;
    // Made by the portal for the request, as KDE's and GNOME's portals leave one a grab.
    QTest::newRow("new picture in the Pictures folder")
        << "save" << folders.pictures << PortalFile::Picture << "" << false << false << false;
    QTest::newRow("new picture, unreadable")
        << "save" << folders.pictures << PortalFile::Garbage
        << "Cannot read the screenshot file " + folders.pictures + "/" + newScreenshotName << false
        << true << false;
    QTest::newRow("new picture with a second link")
        << "save-linked" << folders.pictures << PortalFile::Picture << "" << false << true << false;
    QTest::newRow("new symbolic link to a picture")
        << "save-symlink" << folders.pictures << PortalFile::Picture << "" << false << true
        << false;
    QTest::newRow("new picture of another user")
        << "save-foreign" << folders.pictures << PortalFile::Picture << "" << false << true
        << false;
    QTest::newRow("older picture given a new name")
        << "save-moved" << folders.pictures << PortalFile::Picture << "" << false << true << false;
    QTest::newRow("new picture in a folder not looked at before")
        << "save" << folders.home << PortalFile::Picture << "" << false << true << false;
    QTest::newRow("picture in the document portal's folder")
        << "answer" << folders.documents << PortalFile::Picture << "" << false << true << false;
    QTest::newRow("answer before the method reply")
        << "early" << temporary << PortalFile::Picture << "" << false << false << false;
    // A file that fails to load is the only copy there may be: it stays.
    QTest::newRow("unreadable picture")
        << "answer" << temporary << PortalFile::Garbage << "Cannot read the screenshot file"
        << false << true << false;
    QTest::newRow("fifo instead of a picture")
        << "answer" << temporary << PortalFile::Fifo << "it is not a regular file" << false << true
        << false;
    QTest::newRow("picture far larger than the screens")
        << "answer" << temporary << PortalFile::Huge << "is larger than the screens" << false
        << true << false;
    // No dialog was asked for, so nobody cancelled: KDE's portal answers so for its failures.
    QTest::newRow("answer 1 without a dialog: what to check")
        << "refuse"
        << "" << PortalFile::Picture
        << "The desktop did not take the screenshot (response 1), though this program asks for "
           "no dialog that could be cancelled. Check that the screen is not locked and that the "
           "folder the desktop saves its screenshots in exists (on KDE Plasma the Pictures "
           "folder, "
            + folders.pictures + "), then try again"
        << false << false << false;
    // The desktop keeps a refusal: the user must learn that it lasts, and where to undo it.
    QTest::newRow("desktop refused")
        << "fail"
        << "" << PortalFile::Picture
        << "The desktop refused to take the screenshot (response 2). If it asked whether this "
           "program may take screenshots and the answer was no, it keeps that answer: every "
           "later grab fails the same way, without asking again, until screenshots are allowed "
           "for this program again in the desktop's privacy or application settings"
        << false << false << false;
    QTest::newRow("error reply")
        << "error"
        << "" << PortalFile::Picture
        << "could not take a screenshot: Screenshots are disabled by policy" << false << false
        << false;
    QTest::newRow("no screenshot interface: what to install")
        << "no-interface"
        << "" << PortalFile::Picture
        << "no screenshot interface (org.freedesktop.portal.Screenshot). Install the portal "
           "back end for your desktop: xdg-desktop-portal-gnome, xdg-desktop-portal-kde, "
           "xdg-desktop-portal-gtk, or xdg-desktop-portal-wlr together with one that provides "
           "the Access portal (such as xdg-desktop-portal-gtk); then log in again"
        << false << false << false;
    QTest::newRow("no portal on the bus")
        << ""
        << "" << PortalFile::Picture
        << "desktop portal service (org.freedesktop.portal.Desktop) is not running" << false
        << false << false;
    QTest::newRow("no Response: the request is closed")
        << "silent"
        << "" << PortalFile::Picture << timedOut << false << false << true;
    QTest::newRow("no method reply: the request is closed")
        << "no-reply"
        << "" << PortalFile::Picture << timedOut << false << false << true;
}

void PortalTest::answers()
{
    QFETCH(QString, mode);
    QFETCH(QString, folder);
    QFETCH(PortalFile, content);
    QFETCH(QString, failure);
    QFETCH(bool, aborted);
    QFETCH(bool, fileKept);
    QFETCH(bool, closed);

    const bool made = mode.startsWith(QLatin1String("save"));
    if (mode == QLatin1String("save-foreign") && ::geteuid() != 0)
        QSKIP("needs root, to give the portal's file to another user");
    QString file; // the file the portal names
    QString written; // the file the fixture is written to: the same, or what the portal copies
    if (!folder.isEmpty()) {
        written = writeFixture(made ? folders.temporary : folder);
        QVERIFY(!written.isEmpty());
        file = written;
        if (made) {
            file = folder + QLatin1Char('/') + newScreenshotName;
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".link"));
        }
        if (content == PortalFile::Garbage) {
            QFile broken(written);
            QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
            broken.write("not a picture");
        } else if (content == PortalFile::Fifo) {
            // Nothing ever writes to it: opening it to read must not wait.
            QVERIFY(QFile::remove(written));
            QCOMPARE(::mkfifo(QFile::encodeName(written).constData(), 0600), 0);
        } else if (content == PortalFile::Huge) {
            qint64 pixels = 0;
            for (const QScreen *screen : QGuiApplication::screens()) {
                const QSizeF size = QSizeF(screen->size()) * screen->devicePixelRatio();
                pixels += qint64(size.width()) * qint64(size.height());
            }
            // On xcb a compositor's scale of 2 that Qt cannot see is allowed for: beyond that.
            QImage huge(4096, int(pixels * 4 * 3 / 4096) + 1, QImage::Format_RGB32);
            huge.fill(Qt::darkGreen);
            QVERIFY(huge.save(written, "PNG"));
        }
    }
    if (!mode.isEmpty())
        QVERIFY(startPortal(mode, file, {}, made ? written : QString()));

    bool delivered = false;
    const auto deliver = [&] { delivered = true; };
    QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
    PortalScreenGrabber grabber(testTimeout);
    QImage picture;
    QString message;
    bool abortSeen = false;
    QElapsedTimer clock;
    clock.start();
    try {
        picture = grabber.grabPrimaryScreen();
    } catch (const velkrand::Abort &) {
        abortSeen = true;
    } catch (const velkrand::Failure &error) {
        message = QString::fromUtf8(error.what());
    }
    const qint64 elapsed = clock.elapsed();

    // Nothing queued ran during the wait, and the program goes on afterwards.
    QVERIFY(!delivered);
    QTRY_VERIFY(delivered);

    QCOMPARE(abortSeen, aborted);
    if (failure.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
    } else {
        QVERIFY2(message.contains(failure), qPrintable(message));
        QVERIFY(picture.isNull());
    }
    if (failure.isEmpty() && !aborted) {
        QCOMPARE(picture.size(), fixture.size());
        QCOMPARE(picture.format(), QImage::Format_RGB32);
        QCOMPARE(picture, fixture);
    }
    // A request is closed when the wait gave up: it waited about as long as told (the bus
    // library's own timer is a little coarse).
    if (closed)
        QVERIFY2(elapsed >= testTimeout.count() - 200 && elapsed < testTimeout.count() + 3000,
                 qPrintable(QString::number(elapsed)));
    if (!file.isEmpty())
        QCOMPARE(QFileInfo(file).exists() || QFileInfo(file).isSymLink(), fileKept);
    // The portal's picture of its own is never removed in its place.
    if (made && mode != QLatin1String("save-moved"))
        QVERIFY(QFile::exists(written));
    if (closed) {
        QByteArray said;
        QTRY_VERIFY(readMore(*portal, said).contains("closed"));
    }
}

void PortalTest::bigDesktop_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<qint64>("screenPixels");
    QTest::addColumn<bool>("read");
    const QSize eightKAndFullHd(7680 + 1920, 4320);
    const qint64 fullHd = qint64(1920) * 1080;
    // Over 33.5 million pixels: beyond the 128 MB Qt's reader takes by default.
    QTest::newRow("an 8K screen beside a full HD one")
        << eightKAndFullHd << qint64(7680) * 4320 + fullHd << true;
    QTest::newRow("the same picture from a full HD screen") << eightKAndFullHd << fullHd << false;
}

void PortalTest::bigDesktop()
{
    QFETCH(QSize, pictureSize);
    QFETCH(qint64, screenPixels);
    QFETCH(bool, read);
    const QString file = folders.temporary + QStringLiteral("/big.png");
    {
        QImage picture(pictureSize, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        QVERIFY(picture.save(file, "PNG"));
    }
    const int limit = QImageReader::allocationLimit();
    QString message;
    QImage picture;
    try {
        picture = velkrand::readScreenshot(file, screenPixels);
    } catch (const velkrand::Failure &failure) {
        message = QString::fromUtf8(failure.what());
    }
    QCOMPARE(QImageReader::allocationLimit(), limit);
    if (read) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(picture.size(), pictureSize);
        QCOMPARE(picture.pixel(pictureSize.width() - 1, pictureSize.height() - 1),
                 QColor(Qt::darkBlue).rgb());
    } else {
        QCOMPARE(
            message,
            QStringLiteral("Cannot read the screenshot file %1: the picture (9600x4320) is larger "
                           "than the screens")
                .arg(file));
    }
    QVERIFY(QFile::remove(file));
}

void PortalTest::sessionBus_data()
{
    QTest::addColumn<bool>("userBus"); // a bus in the runtime folder, as systemd runs one
    QTest::addColumn<QString>("failure");
    // The bus library would start a bus of its own, with portal services that outlive us.
    QTest::newRow("no bus address and no bus in the runtime folder")
        << false
        << QStringLiteral("Cannot take a screenshot: no D-Bus session bus to reach the desktop "
                          "portal (DBUS_SESSION_BUS_ADDRESS is not set). ")
            + QLatin1String(velkrand::messages::outsideSessionHint);
    QTest::newRow("no bus address, the user's bus in the runtime folder") << true << "";
}

void PortalTest::sessionBus()
{
    QFETCH(bool, userBus);
    QFETCH(QString, failure);
    const QString runtime = folderBase + QStringLiteral("/user-run");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::optional<PrivateBus> bus;
    if (userBus) {
        bus.emplace(runtime, QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"));
        QVERIFY(!bus->address.isEmpty());
        QVERIFY(
            startPortal(QStringLiteral("answer"), writeFixture(folders.temporary), bus->address));
    }

    QString message;
    QImage picture;
    {
        const ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        const ScopedEnvironment runtimeFolder("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        try {
            picture = PortalScreenGrabber(testTimeout).grabPrimaryScreen();
        } catch (const velkrand::Failure &error) {
            message = QString::fromUtf8(error.what());
        }
    }
    QCOMPARE(message, failure);
    if (failure.isEmpty())
        QCOMPARE(picture, fixture);
    if (portal) {
        portal->terminate();
        portal->waitForFinished(5000);
        portal.reset();
    }
}

void PortalTest::busGoesAway_data()
{
    QTest::addColumn<bool>("command"); // the one-shot command, else the window's grab
    QTest::newRow("window") << false;
    QTest::newRow("command") << true;
}

// A real session bus killed while the grab waits for the portal's answer: the wait ends within
// a second or two with a message that says so, long before its timeout.
void PortalTest::busGoesAway()
{
    QFETCH(bool, command);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    PrivateBus bus(folder.path());
    QVERIFY(!bus.address.isEmpty());
    QVERIFY(startPortal(QStringLiteral("kill-bus"), QString::number(bus.processId()), bus.address));
    const QString failure = QStringLiteral(
        "The D-Bus session bus went away while the desktop portal took the screenshot");
    const QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString file = output.filePath(QStringLiteral("shot.jpg"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QString::fromLatin1(bus.address));
    QElapsedTimer clock;
    clock.start();
    if (command) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELKRAND_EXECUTABLE), {QStringLiteral("-o"), file});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("velkrand: ") + failure + QStringLiteral(".\n"));
        QCOMPARE(process.exitCode(), 1);
    } else {
        // The window's own platform, past its pause.
        QCOMPARE(QString::fromUtf8(runDesktopGrab(QStringLiteral(DESKTOP_GRAB), file, environment))
                     .trimmed(),
                 QStringLiteral("failed: ") + failure + QLatin1Char('.'));
    }
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(entries(output.path()).isEmpty());
}

void PortalTest::grabButton_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("picture") << "answer" << 0 << true;
    QTest::newRow("answer 1 without a dialog: its message") << "refuse" << 1 << false;
    QTest::newRow("error reply: its message") << "error" << 1 << false;
}

void PortalTest::grabButton()
{
    QFETCH(QString, mode);
    QFETCH(int, boxes);
    QFETCH(bool, replaced);
    QVERIFY(startPortal(mode, writeFixture(folders.temporary)));

    FakePlatform fake = makeFakePlatform();
    fake.platform->grabber = std::make_unique<PortalScreenGrabber>(testTimeout);
    Windows windows(std::move(fake));
    QVERIFY(windows.showMain());
    TForm1 &form = *windows.form1;
    const QImage previous = patternImage(16, 16);
    ScreenBitmap = previous;

    const auto shown = collectErrorBoxes([&] { form.Button1->click(); });
    QCOMPARE(int(shown.size()), boxes);
    if (boxes)
        QVERIFY2(shown.front().text.contains(QLatin1String(
                     mode == QLatin1String("error") ? "Screenshots are disabled by policy"
                                                    : "did not take the screenshot (response 1)")),
                 qPrintable(shown.front().text));
    QCOMPARE(*ScreenBitmap, replaced ? fixture : previous);
    QVERIFY(form.isVisible());
}

void PortalTest::primaryPart_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("primary");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRect>("expected"); // the part of the picture
    QTest::addColumn<QSize>("size"); // what it is scaled to, when not its own size

    const QRect wide(0, 0, 1920, 1080);
    const QRect beside(1920, 0, 1280, 1024);
    QTest::newRow("one screen") << QSize(1920, 1080) << wide << wide << 1.0
                                << QRect(0, 0, 1920, 1080) << QSize();
    QTest::newRow("primary alone from a two-screen desktop")
        << QSize(1920, 1080) << QRect(0, 0, 3200, 1080) << wide << 1.0 << QRect(0, 0, 1920, 1080)
        << QSize();
    QTest::newRow("whole desktop, primary on the right")
        << QSize(3200, 1080) << QRect(0, 0, 3200, 1080) << beside << 1.0
        << QRect(1920, 0, 1280, 1024) << QSize();
    QTest::newRow("whole desktop at twice the size")
        << QSize(6400, 2160) << QRect(0, 0, 3200, 1080) << wide << 2.0 << QRect(0, 0, 3840, 2160)
        << QSize();
    QTest::newRow("desktop starting left of the primary")
        << QSize(3200, 1080) << QRect(-1280, 0, 3200, 1080) << wide << 1.0
        << QRect(1280, 0, 1920, 1080) << QSize();
    QTest::newRow("neither: left as it is") << QSize(1000, 700) << QRect(0, 0, 3200, 1080) << wide
                                            << 1.0 << QRect(0, 0, 1000, 700) << QSize();
    // The portal pictures outputs of different scales together at the highest one.
    const QRect laptop(0, 0, 1600, 1000);
    QTest::newRow("primary at scale 1 beside one at 2")
        << QSize(4800, 2000) << QRect(0, 0, 2400, 1000) << laptop << 1.0 << QRect(0, 0, 3200, 2000)
        << QSize(1600, 1000);
    QTest::newRow("primary at scale 1 right of one at 2")
        << QSize(4800, 2000) << QRect(-800, 0, 2400, 1000) << laptop << 1.0
        << QRect(1600, 0, 3200, 2000) << QSize(1600, 1000);
    QTest::newRow("primary at scale 2 beside one at 1")
        << QSize(4800, 2000) << QRect(0, 0, 2400, 1000) << QRect(0, 0, 800, 500) << 2.0
        << QRect(0, 0, 1600, 1000) << QSize();
    // Fractional scales: sizes a pixel off from rounding stay as they are, unshifted.
    QTest::newRow("one output, a row short")
        << QSize(1600, 999) << QRect(0, 0, 1067, 667) << QRect(0, 0, 1067, 667) << 1.5
        << QRect(0, 0, 1600, 999) << QSize();
    QTest::newRow("whole desktop a row short")
        << QSize(4000, 999) << QRect(0, 0, 2667, 667) << QRect(1067, 0, 1600, 667) << 1.5
        << QRect(1600, 0, 2400, 999) << QSize();
    QTest::newRow("whole desktop a column long, primary on the right")
        << QSize(4001, 1000) << QRect(0, 0, 2667, 667) << QRect(1067, 0, 1600, 667) << 1.5
        << QRect(1601, 0, 2400, 1000) << QSize();
}

void PortalTest::primaryPart()
{
    QFETCH(QSize, pictureSize);
    QFETCH(QRect, desktop);
    QFETCH(QRect, primary);
    QFETCH(qreal, ratio);
    QFETCH(QRect, expected);
    QFETCH(QSize, size);
    const QImage picture = patternImage(pictureSize.width(), pictureSize.height());
    QImage part = picture.copy(expected);
    if (size.isValid())
        part = part.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QCOMPARE(velkrand::primaryPart(picture, desktop, primary, ratio), part);
}

void PortalTest::temporaryFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("temporary");
    const QString picture = writeFixture(folders.pictures);
    const QString link = folders.temporary + QStringLiteral("/link.png");
    QFile::link(picture, link);
    const QString sneaky
        = folders.temporary + QStringLiteral("/../home/Pictures/") + QFileInfo(picture).fileName();
    QTest::newRow("file in the temporary folder") << writeFixture(folders.temporary) << true;
    QTest::newRow("file in Pictures") << picture << false;
    QTest::newRow("link in the temporary folder to Pictures") << link << false;
    QTest::newRow("path leading out of the temporary folder") << sneaky << false;
    QTest::newRow("folder in the temporary folder") << folders.temporary << false;
    QTest::newRow("document portal's view") << writeFixture(folders.documents) << false;
    QTest::newRow("missing file") << folders.temporary + QStringLiteral("/gone.png") << false;
}

void PortalTest::temporaryFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, temporary);
    QCOMPARE(velkrand::isTemporaryScreenshot(path), temporary);
}

void PortalTest::backendFollowsSession_data()
{
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("portal");
    QTest::newRow("no session type (a bare X server)") << QByteArray() << QByteArray() << false;
    QTest::newRow("X11 session") << QByteArray("x11") << QByteArray() << false;
    // XWayland: Qt runs on xcb, but the root window shows only the X clients.
    QTest::newRow("Wayland session, Qt on XWayland")
        << QByteArray("wayland") << QByteArray("wayland-0") << true;
    // A compositor started from a text console leaves the session type as it was.
    QTest::newRow("compositor started from a console")
        << QByteArray("tty") << QByteArray("wayland-1") << true;
}

void PortalTest::backendFollowsSession()
{
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, portal);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    std::unique_ptr<velkrand::Platform> platform;
    {
        const ScopedEnvironment session("XDG_SESSION_TYPE", sessionType);
        const ScopedEnvironment wayland("WAYLAND_DISPLAY", waylandDisplay);
        platform = velkrand::makeDefaultPlatform();
    }
    velkrand::ScreenGrabber *grabber = platform->grabber.get();
    QCOMPARE(dynamic_cast<PortalScreenGrabber *>(grabber) != nullptr, portal);
    // On X11 the direct grab, with the portal behind it for a server that refuses.
    QCOMPARE(dynamic_cast<velkrand::FallbackScreenGrabber *>(grabber) != nullptr, !portal);
}

void PortalTest::fallbackAfterRefusal_data()
{
    QTest::addColumn<bool>("directRefuses");
    QTest::addColumn<QString>("directFailure");
    QTest::addColumn<bool>("fallbackAborts");
    QTest::addColumn<QString>("fallbackFailure");
    QTest::addColumn<QString>("expected"); // "picture N", "abort", or the message
    QTest::addColumn<bool>("fallbackMade");
    const QString refused = QStringLiteral("The X server refused to let the screen be read");
    QTest::newRow("direct grab works")
        << false << QString() << false << QString() << QStringLiteral("picture 1") << false;
    QTest::newRow("refused: the portal's picture")
        << true << refused << false << QString() << QStringLiteral("picture 2") << true;
    QTest::newRow("another failure is not a refusal")
        << false << QStringLiteral("Out of system resources") << false << QString()
        << QStringLiteral("Out of system resources") << false;
    QTest::newRow("refused, and no portal either")
        << true << refused << false << QStringLiteral("No desktop portal on the session bus")
        << refused + QStringLiteral("; No desktop portal on the session bus") << true;
    QTest::newRow("refused, and the user refuses the portal")
        << true << refused << true << QString() << QStringLiteral("abort") << true;
}

void PortalTest::fallbackAfterRefusal()
{
    QFETCH(bool, directRefuses);
    QFETCH(QString, directFailure);
    QFETCH(bool, fallbackAborts);
    QFETCH(QString, fallbackFailure);
    QFETCH(QString, expected);
    QFETCH(bool, fallbackMade);
    auto direct = std::make_unique<velkrand::test::FakeGrabber>();
    direct->refuse = directRefuses;
    direct->failure = directFailure;
    direct->pictures = {QImage(1, 1, QImage::Format_RGB32), QImage(1, 1, QImage::Format_RGB32)};
    direct->pictures[0].fill(1);
    direct->pictures[1].fill(1);
    velkrand::test::FakeGrabber *directGrabber = direct.get();
    velkrand::test::FakeGrabber *fallbackGrabber = nullptr;
    velkrand::FallbackScreenGrabber grabber(std::move(direct), [&] {
        auto fallback = std::make_unique<velkrand::test::FakeGrabber>();
        fallback->abort = fallbackAborts;
        fallback->failure = fallbackFailure;
        fallback->pictures
            = {QImage(1, 1, QImage::Format_RGB32), QImage(1, 1, QImage::Format_RGB32)};
        fallback->pictures[0].fill(2);
        fallback->pictures[1].fill(2);
        fallbackGrabber = fallback.get();
        return fallback;
    });

    for (int grab = 0; grab < 2; ++grab) {
        QString outcome;
        try {
            outcome
                = QStringLiteral("picture %1").arg(grabber.grabPrimaryScreen().pixel(0, 0) & 0xff);
        } catch (const velkrand::Abort &) {
            outcome = QStringLiteral("abort");
        } catch (const velkrand::Failure &failure) {
            outcome = QString::fromUtf8(failure.what());
        }
        QCOMPARE(outcome, expected);
    }
    QCOMPARE(fallbackGrabber != nullptr, fallbackMade);
    QCOMPARE(grabber.usesFallback(), fallbackMade);
    // After a refusal the direct way is not asked again: the server's policy stays.
    QCOMPARE(directGrabber->calls, directRefuses ? 1 : 2);
    if (fallbackGrabber)
        QCOMPARE(fallbackGrabber->calls, 2);
}

void PortalTest::commandLine_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("variable"); // what tells of the Wayland session
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("saved");
    const QString session = QStringLiteral("XDG_SESSION_TYPE");
    QTest::newRow("picture") << "answer" << session << "wayland" << true;
    QTest::newRow("picture, X11 program under Wayland") << "answer"
                                                        << "WAYLAND_DISPLAY"
                                                        << "wayland-1" << true;
    QTest::newRow("answer 1 without a dialog") << "refuse" << session << "wayland" << false;
    QTest::newRow("portal failed") << "fail" << session << "wayland" << false;
}

// The one-shot command in a Wayland session goes through the portal as the window does: the
// same picture at the quality asked for, or the window's message for the same answer.
void PortalTest::commandLine()
{
    QFETCH(QString, mode);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, saved);
    QString expectedMessage;
    if (!saved) {
        QVERIFY(startPortal(mode));
        try {
            PortalScreenGrabber(testTimeout).grabPrimaryScreen();
            QFAIL("the portal gave a picture");
        } catch (const velkrand::Abort &) {
            expectedMessage = QStringLiteral("The screenshot was cancelled");
        } catch (const velkrand::Failure &error) {
            expectedMessage = QString::fromUtf8(error.what());
        }
        cleanup();
    }
    const QString picture = writeFixture(folders.temporary);
    QVERIFY(!picture.isEmpty());
    QVERIFY(startPortal(mode, picture));
    const QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString file = output.filePath(QStringLiteral("shot.jpg"));

    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    environment.insert(variable, value);
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-o"), file, QStringLiteral("-q"), QStringLiteral("70")});
    QVERIFY(command.waitForFinished(30000));
    const QByteArray errors = command.readAllStandardError();
    if (saved) {
        QCOMPARE(errors, QByteArray());
        QCOMPARE(command.exitCode(), 0);
        QCOMPARE(contents(file), encode(fixture, 70));
    } else {
        QCOMPARE(QString::fromUtf8(errors),
                 QStringLiteral("velkrand: ") + velkrand::errorBoxText(expectedMessage)
                     + QLatin1Char('\n'));
        QCOMPARE(command.exitCode(), 1);
        QVERIFY(!QFile::exists(file));
    }
}

// An X11 program under a compositor that lets X11 programs scale themselves, with outputs of
// scales 1 and 2: the X server's root and monitors are in device pixels, and Qt, scaling by the
// desktop's font resolution, places its screens where their sizes do not add up. The primary's
// part of the portal's picture is where the X server's primary monitor is.
void PortalTest::mixedScalesOnX11()
{
    PrivateXServer server(QStringLiteral("4800x2000x24"));
    QVERIFY(server.isRunning());
    RootPainter painter(server.displayName());
    QVERIFY(painter.connected());
    QVERIFY(painter.addMonitor("LEFT", QRect(0, 0, 1600, 1000), false));
    QVERIFY(painter.addMonitor("RIGHT", QRect(1600, 0, 3200, 2000), true));
    QVERIFY(painter.setResources("Xft.dpi:\t192\n"));

    const QImage desktop = patternImage(4800, 2000);
    const QString file = folders.temporary + QStringLiteral("/desktop.png");
    QVERIFY(desktop.save(file, "PNG"));
    QVERIFY(startPortal(QStringLiteral("answer"), file));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    const QString copy = folders.temporary + QStringLiteral("/grab.png");
    const QByteArray said = runDesktopGrab(QStringLiteral(DESKTOP_GRAB), copy, environment);
    QVERIFY2(said.startsWith("grabbed 3200x2000 "), said.constData());
    QCOMPARE(QImage(copy).convertToFormat(QImage::Format_RGB32), desktop.copy(1600, 0, 3200, 2000));
    QFile::remove(copy);
}

void PortalTest::namedScreen_data()
{
    QTest::addColumn<QString>("screen"); // --screen
    QTest::addColumn<QSize>("pictured"); // the portal's picture
    QTest::addColumn<QRect>("taken"); // the file's part of it; none where the command refuses
    QTest::addColumn<QString>("message"); // what it says then

    const QSize desktop(4800, 2000);
    QTest::newRow("beside a primary of twice its size")
        << "LEFT" << desktop << QRect(0, 0, 1600, 1000) << QString();
    QTest::newRow("the primary, by name")
        << "RIGHT" << desktop << QRect(1600, 0, 3200, 2000) << QString();
    // A portal that pictures one screen: nothing says which, so no part of it is taken.
    QTest::newRow("a picture of one screen")
        << "LEFT" << QSize(3200, 2000) << QRect()
        << "The desktop portal pictured 3200x2000 pixels, not the whole desktop: it cannot take "
           "the screen \"LEFT\" by itself";
}

// The portal pictures the whole desktop: the command's --screen is that monitor's part of it,
// as the X server lays the desktop out, or a message where the picture is not the desktop.
void PortalTest::namedScreen()
{
    QFETCH(QString, screen);
    QFETCH(QSize, pictured);
    QFETCH(QRect, taken);
    QFETCH(QString, message);
    PrivateXServer server(QStringLiteral("4800x2000x24"));
    QVERIFY(server.isRunning());
    RootPainter painter(server.displayName());
    QVERIFY(painter.connected());
    QVERIFY(painter.addMonitor("LEFT", QRect(0, 0, 1600, 1000), false));
    QVERIFY(painter.addMonitor("RIGHT", QRect(1600, 0, 3200, 2000), true));

    const QImage picture = patternImage(pictured.width(), pictured.height());
    const QString file = folders.temporary + QStringLiteral("/desktop.png");
    QVERIFY(picture.save(file, "PNG"));
    QVERIFY(startPortal(QStringLiteral("answer"), file));
    const QTemporaryDir output;
    QVERIFY(output.isValid());
    const QString shot = output.filePath(QStringLiteral("shot.jpg"));
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("--screen"), screen, QStringLiteral("-o"), shot});
    QVERIFY(command.waitForFinished(30000));
    const QString errors = QString::fromUtf8(command.readAllStandardError());
    if (taken.isNull()) {
        QVERIFY2(errors.startsWith(QStringLiteral("velkrand: ") + message), qPrintable(errors));
        QCOMPARE(command.exitCode(), 1);
        QVERIFY(!QFile::exists(shot));
        return;
    }
    QCOMPARE(errors, QString());
    QCOMPARE(command.exitCode(), 0);
    QCOMPARE(contents(shot), encode(picture.copy(taken), 90));
}

int main(int argc, char *argv[])
{
    // Everything the grab touches lives in a folder of the test's own, and the session bus is
    // a private one, set up before Qt first reaches for a bus.
    QTemporaryDir base;
    if (!base.isValid())
        return 1;
    folderBase = base.path();
    const Folders folders(folderBase);
    const PrivateBus bus(folderBase);
    if (!bus.address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address);
    QApplication app(argc, argv);
    PortalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portal.moc"
