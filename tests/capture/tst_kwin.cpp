// SPDX-License-Identifier: MIT
// KWin's screenshot interface as a stand-in on a private bus gives it: every raw format, a pipe
// that ends early or never, refusals and errors, to the window's grab and to the command, which
// takes KWin's picture without Qt. Real KWin is the KDE test's.
#include "Files.h"
#include "KWinTestPicture.h"
#include "Pictures.h"
#include "PrivateBus.h"
#include "Processes.h"
#include "ScopedEnvironment.h"

#include "Failure.h"
#include "KWinScreenGrabber.h"
#include "KWinScreenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace velkrand::test;
using namespace std::chrono_literals;

class KWinTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void formats_data();
    void formats();
    void failures_data();
    void failures();
    void busGoesAway();
    void rowsAsTheyCome_data();
    void rowsAsTheyCome();
    void command_data();
    void command();

private:
    bool startKWin(const QStringList &arguments);

    QTemporaryDir folder;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<ScopedEnvironment> address;
    std::unique_ptr<QProcess> kwin;
};

void KWinTest::initTestCase()
{
    QVERIFY(folder.isValid());
    bus = std::make_unique<PrivateBus>(folder.path());
    QVERIFY(!bus->address.isEmpty());
    address = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", bus->address);
}

void KWinTest::cleanup()
{
    if (kwin) {
        kwin->kill();
        kwin->waitForFinished(5000);
        kwin.reset();
    }
}

bool KWinTest::startKWin(const QStringList &arguments)
{
    kwin = std::make_unique<QProcess>();
    return startFakeService(*kwin, QStringLiteral("fake_kwin"), arguments);
}

void KWinTest::formats_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("format");
    for (const char *format :
         {"rgb32", "argb32", "argb32pm", "rgbx8888", "rgba8888", "rgb888", "bgr888"})
        QTest::newRow(format) << "picture" << QString::fromLatin1(format);
    // As KWin sends its pictures of an output: the bytes after the reply, in parts.
    QTest::newRow("argb32, after the reply, in parts") << "late"
                                                       << "argb32";
}

// Each format KWin may send, in padded rows, gives the picture it holds, pixel for pixel; the
// request names the output and asks for its device pixels without the pointer.
void KWinTest::formats()
{
    QFETCH(QString, mode);
    QFETCH(QString, format);
    QVERIFY(startKWin({mode, format}));
    velkrand::KWinScreenGrabber grabber(10s, QStringLiteral("Virtual-1"));
    const QImage grab = grabber.grabPrimaryScreen();
    QCOMPARE(grab.format(), QImage::Format_RGB32);
    QCOMPARE(grab, kwinTestPicture());
    QVERIFY(kwin->waitForReadyRead(5000));
    QCOMPARE(kwin->readAllStandardOutput().trimmed(),
             QByteArray("Virtual-1 include-cursor=0 native-resolution=1"));
}

void KWinTest::failures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("refused"); // GrabRefused, for the portal to try
    QTest::addColumn<QString>("message"); // part of it

    QTest::newRow("not let in") << "refuse" << true
                                << "KWin does not let this program take screenshots itself";
    QTest::newRow("a format we do not read")
        << "format-mono" << true << "a pixel format this program does not read";
    QTest::newRow("given up") << "error" << false
                              << "KWin could not take the screenshot: Screenshot got cancelled";
    QTest::newRow("the pipe ends early") << "short" << false << "KWin sent 2520 bytes of";
    // Refused unread, at once, with nothing reserved for it.
    QTest::newRow("rows far longer than the pixels")
        << "wide-stride" << false << "KWin announced a screenshot of 40x30 pixels in rows of";
    QTest::newRow("more bytes than announced")
        << "overlong" << false << "KWin sent more than the 5040 bytes";
    QTest::newRow("nothing through the pipe")
        << "stall" << false << "KWin did not send the screenshot within 1 seconds";
    QTest::newRow("no answer") << "silent" << false
                               << "KWin did not answer the screenshot request within 1 seconds";
    // As KWin is that composites without OpenGL.
    QTest::newRow("no screenshot interface")
        << "" << true << "KWin offers no screenshots here: it takes them only while it composites";
}

// What goes wrong is told, within the timeout, and a refusal leaves the portal its turn.
void KWinTest::failures()
{
    QFETCH(QString, mode);
    QFETCH(bool, refused);
    QFETCH(QString, message);
    if (!mode.isEmpty())
        QVERIFY(startKWin({mode}));
    velkrand::KWinScreenGrabber grabber(1s, QStringLiteral("Virtual-1"));
    QElapsedTimer took;
    took.start();
    try {
        grabber.grabPrimaryScreen();
        QFAIL("a picture came");
    } catch (const velkrand::GrabRefused &refusal) {
        QVERIFY2(refused, refusal.what());
        QVERIFY2(QString::fromUtf8(refusal.what()).contains(message), refusal.what());
    } catch (const velkrand::Failure &failure) {
        QVERIFY2(!refused, failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(message), failure.what());
    }
    QVERIFY(took.elapsed() < 5000);
}

// A real session bus killed while the grab waits for KWin's answer: the wait ends at once, in
// the words the portal has for it.
void KWinTest::busGoesAway()
{
    const QTemporaryDir own;
    QVERIFY(own.isValid());
    PrivateBus dying(own.path());
    QVERIFY(!dying.address.isEmpty());
    const ScopedEnvironment onIt("DBUS_SESSION_BUS_ADDRESS", dying.address);
    kwin = std::make_unique<QProcess>();
    QVERIFY(startFakeService(*kwin, QStringLiteral("fake_kwin"),
                             {QStringLiteral("kill-bus"), QString::number(dying.processId())},
                             dying.address));
    velkrand::KWinScreenGrabber grabber(20s, QStringLiteral("Virtual-1"));
    QElapsedTimer took;
    took.start();
    try {
        grabber.grabPrimaryScreen();
        QFAIL("a picture came");
    } catch (const velkrand::Failure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QStringLiteral("The D-Bus session bus went away while KWin took the screenshot"));
    }
    QVERIFY(took.elapsed() < 5000);
}

void KWinTest::rowsAsTheyCome_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("padding"); // of each row
    // The rows are read into room for 1 MiB and two rows: once it is full, the rows done with
    // are let go and the one being read is kept, whether the last read ended in its pixels or
    // in the padding before it.
    QTest::newRow("full within a row's pixels") << 1000 << 8;
    QTest::newRow("full within a row's padding") << 610 << 256;
}

// A picture larger than that room, through a pipe as it comes: every row is its own.
void KWinTest::rowsAsTheyCome()
{
    QFETCH(int, width);
    QFETCH(int, padding);
    const QImage picture = kwinTestPicture(width, 600);
    const qsizetype stride = picture.bytesPerLine() + padding;
    QByteArray bytes(stride * picture.height(), '\x5a');
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(bytes.data() + stride * y, picture.constScanLine(y), picture.bytesPerLine());
    int ends[2] = {-1, -1};
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    // A reader that gives up leaves the writer an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&bytes, end = ends[1]] {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t written = ::write(end, bytes.constData() + done, bytes.size() - done);
            if (written <= 0)
                break;
            done += written;
        }
        ::close(end);
    });
    int differing = -1;
    QString failure;
    try {
        velkrand::KWinPicture sent(
            {velkrand::KWinPixels::HostWords, width, picture.height(), stride, 4},
            velkrand::Descriptor(ends[0]), std::chrono::steady_clock::now() + 10s, 10);
        for (int y = 0; y < picture.height() && differing < 0; ++y) {
            if (std::memcmp(sent.row(y), picture.constScanLine(y), std::size_t(width) * 4) != 0)
                differing = y;
        }
        sent.end();
    } catch (const velkrand::Failure &caught) {
        failure = QString::fromUtf8(caught.what());
    }
    writer.join();
    QCOMPARE(failure, QString());
    QCOMPARE(differing, -1);
}

void KWinTest::command_data()
{
    QTest::addColumn<QStringList>("arguments"); // the stand-in's
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
    QTest::addColumn<QString>("said"); // how what the command says starts; empty: nothing
    QTest::addColumn<bool>("qt"); // whether Qt's GUI is loaded

    // As Plasma's Wayland session runs programs.
    const QString wayland = QStringLiteral("wayland");
    for (const char *format : {"rgb32", "rgbx8888", "rgb888", "bgr888"})
        QTest::newRow(format) << QStringList {QStringLiteral("picture"), QLatin1String(format)}
                              << wayland << QString() << false;
    QTest::newRow("argb32, after the reply, in parts")
        << QStringList {QStringLiteral("late"), QStringLiteral("argb32")} << wayland << QString()
        << false;
    QTest::newRow("rows far longer than the pixels")
        << QStringList {QStringLiteral("wide-stride")} << wayland
        << "velkrand: KWin announced a screenshot of 40x30 pixels in rows of 71582788 bytes.\n"
        << false;
    // The portal's way is Qt's, here on the test's X server as under XWayland; there is no
    // portal on the bus.
    QTest::newRow("not let in: the portal's turn")
        << QStringList {QStringLiteral("refuse")} << QStringLiteral("xcb")
        << "velkrand: KWin does not let this program take screenshots itself: it lets in only a "
           "program installed with its desktop entry; "
        << true;
}

// The command on a desktop that is KWin as clients see it (KDE's output order, no screen copy):
// it asks the compositor once, takes the primary output by KWin's name, and writes KWin's
// picture exactly, with the bus library alone: Qt's GUI is loaded only for the portal, after
// KWin's refusal.
void KWinTest::command()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QString, said);
    QFETCH(bool, qt);
    QVERIFY(startKWin(arguments));
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess compositor;
    compositor.setProcessEnvironment(environment);
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor.start(QStringLiteral(FAKE_COMPOSITOR),
                     {QStringLiteral("velkrand-kwin"), QStringLiteral("0"), QStringLiteral("0"),
                      QStringLiteral("kwin")});
    QVERIFY(compositor.waitForStarted(5000));
    QByteArray announced;
    QTRY_VERIFY(readMore(compositor, announced).contains("ready\n"));
    announced.clear();

    const QString file = runtime.filePath(QStringLiteral("shot.jpg"));
    const QString loaded = runtime.filePath(QStringLiteral("loaded"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("velkrand-kwin"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.remove(QStringLiteral("VELKRAND_CAPTURE_ROUTE"));
    // The dynamic linker lists every library the process loads, into loaded.PID.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), loaded);
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-o"), file, QStringLiteral("-q"), QStringLiteral("90")});
    QVERIFY(command.waitForFinished(30000));
    const QString told = QString::fromUtf8(command.readAllStandardError());
    if (said.isEmpty()) {
        QVERIFY2(command.exitCode() == 0, qPrintable(told));
        QVERIFY(contents(file) == cjpeg(kwinTestPicture(), 90, runtime.path()));
    } else {
        QCOMPARE(command.exitCode(), 1);
        QVERIFY2(told.startsWith(said), qPrintable(told));
    }
    QTRY_VERIFY(kwin->canReadLine());
    QCOMPARE(kwin->readAllStandardOutput().trimmed(),
             QByteArray("FAKE-1 include-cursor=0 native-resolution=1"));
    // The route rule's connection is the grab's.
    QCOMPARE(readMore(compositor, announced), QByteArray("connected\n"));
    compositor.kill();
    compositor.waitForFinished(5000);

    QByteArray libraries;
    for (const QString &log : QDir(runtime.path()).entryList({QStringLiteral("loaded.*")}))
        libraries += contents(runtime.filePath(log));
    QVERIFY(libraries.contains("libvelkrand-kwin.so"));
    QCOMPARE(libraries.contains("libQt6Gui.so"), qt);
}

QTEST_GUILESS_MAIN(KWinTest)

#include "tst_kwin.moc"
