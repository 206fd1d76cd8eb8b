// SPDX-License-Identifier: MIT
// The X11 grab on servers of the test's own: the pixels through either transfer, the primary
// monitor only (from RandR or Xinerama), and the shared segment's permissions and lifetime;
// the same for the banded one-shot grab, which must never keep other clients waiting, and the
// one-shot command on top; out of memory, and screens the grab refuses.
#include "Pictures.h"
#include "PrivateXServer.h"
#include "RootPainter.h"
#include "SharedSegments.h"

#include "Failure.h"
#include "XcbBandedGrab.h"
#include "XcbScreenGrabber.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/shm.h>
#include <unistd.h>

using namespace velkrand::test;
using velkrand::XcbBandedGrab;
using velkrand::XcbDisplay;
using velkrand::XcbScreenGrabber;

namespace {

const QString rootSize = QStringLiteral("1440x900x24");

// A private X server and a client that has painted its root: where most grabs here start.
struct PaintedServer
{
    explicit PaintedServer(const QString &screen, const QStringList &arguments = {})
        : server(screen, arguments)
        , painter(server.displayName())
    {
    }
    // Whether the server runs and its root shows picture.
    bool show(const QImage &picture)
    {
        return server.isRunning() && painter.connected() && painter.draw(picture);
    }
    PrivateXServer server;
    RootPainter painter;
};

// The banded grab's rows, read from the top down as the encoder reads them, as one picture.
QImage readBands(XcbBandedGrab &grab)
{
    QImage picture(grab.width(), grab.height(), QImage::Format_RGB32);
    for (int y = 0; y < grab.height(); ++y)
        std::memcpy(picture.scanLine(y), grab.row(y), std::size_t(picture.bytesPerLine()));
    return picture;
}

// Where the grab differs from the expected picture, or nothing. The pad byte of a 24-bit
// display's pixels is not part of the picture.
QString difference(const QImage &grab, const QImage &expected)
{
    if (grab.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(grab.width())
            .arg(grab.height())
            .arg(expected.width())
            .arg(expected.height());
    for (int y = 0; y < grab.height(); ++y) {
        const auto *got = reinterpret_cast<const QRgb *>(grab.constScanLine(y));
        const auto *want = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        for (int x = 0; x < grab.width(); ++x) {
            if ((got[x] & 0xffffff) != (want[x] & 0xffffff))
                return QStringLiteral("pixel %1,%2 is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(got[x] & 0xffffff, 6, 16, QLatin1Char('0'))
                    .arg(want[x] & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(QList<Monitor>)

class X11GrabTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pixelsMatchPattern_data();
    void pixelsMatchPattern();
    void primaryMonitorOnly_data();
    void primaryMonitorOnly();
    void segmentsArePrivateAndReused();
    void crashLeavesNoSegment();
    void lostServerIsReported();
    void bandedGrabMatchesPattern_data();
    void bandedGrabMatchesPattern();
    void bandedGrabShowsWindows_data();
    void bandedGrabShowsWindows();
    void bandedGrabLeavesServerFree_data();
    void bandedGrabLeavesServerFree();
    void bandedGrabReportsLostServer();
    void stoppedOneShotCommandLeavesServerFree();
    void killedOneShotCommandLeavesNoSegment();
    void outOfMemoryIsReported_data();
    void outOfMemoryIsReported();
    void xineramaScreensWithoutRandr_data();
    void xineramaScreensWithoutRandr();
    void directColorIsRefused();

private:
    const QImage pattern = patternImage(1440, 900);
};

void X11GrabTest::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(),
             "Xvfb is needed (scripts/deps test)");
}

void X11GrabTest::pixelsMatchPattern_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<bool>("forcePlain");
    QTest::addColumn<bool>("sharedMemory");
    QTest::newRow("shared memory") << QStringList() << false << true;
    QTest::newRow("plain request, forced") << QStringList() << true << false;
    QTest::newRow("server without MIT-SHM")
        << QStringList {QStringLiteral("-extension"), QStringLiteral("MIT-SHM")} << false << false;
}

void X11GrabTest::pixelsMatchPattern()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(bool, forcePlain);
    QFETCH(bool, sharedMemory);
    PaintedServer painted(rootSize, serverArguments);
    QVERIFY(painted.show(pattern));
    PrivateXServer &server = painted.server;

    XcbScreenGrabber grabber(server.displayName());
    if (forcePlain)
        grabber.disableSharedMemory();
    QCOMPARE(grabber.usesSharedMemory(), sharedMemory);
    const QImage grab = grabber.grabPrimaryScreen();
    // Still the same transfer: a shared-memory grab did not quietly fall back.
    QCOMPARE(grabber.usesSharedMemory(), sharedMemory);
    QCOMPARE(grab.format(), QImage::Format_RGB32);
    QCOMPARE(grab.devicePixelRatio(), 1.0);
    const QString different = difference(grab, pattern);
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

void X11GrabTest::primaryMonitorOnly_data()
{
    QTest::addColumn<QList<Monitor>>("monitors");
    QTest::addColumn<bool>("forcePlain");
    QTest::addColumn<QRect>("expected");
    const QRect left(0, 0, 800, 600);
    const QRect right(800, 100, 640, 480);
    QTest::newRow("primary right of the other")
        << QList<Monitor> {{left, false}, {right, true}} << false << right;
    QTest::newRow("primary right of the other, plain request")
        << QList<Monitor> {{left, false}, {right, true}} << true << right;
    QTest::newRow("primary at the origin")
        << QList<Monitor> {{left, true}, {right, false}} << false << left;
    QTest::newRow("primary reaching past the root")
        << QList<Monitor> {{QRect(1000, 600, 640, 480), true}} << false
        << QRect(1000, 600, 440, 300);
    QTest::newRow("single screen: the whole root")
        << QList<Monitor>() << false << QRect(0, 0, 1440, 900);
    QTest::newRow("primary wholly outside the root: the whole root")
        << QList<Monitor> {{left, false}, {QRect(2000, 1000, 640, 480), true}} << false
        << QRect(0, 0, 1440, 900);
}

void X11GrabTest::primaryMonitorOnly()
{
    QFETCH(QList<Monitor>, monitors);
    QFETCH(bool, forcePlain);
    QFETCH(QRect, expected);
    PaintedServer painted(rootSize);
    QVERIFY(painted.show(pattern));
    PrivateXServer &server = painted.server;
    RootPainter &painter = painted.painter;
    QVERIFY(painter.addMonitors(monitors));

    XcbScreenGrabber grabber(server.displayName());
    if (forcePlain)
        grabber.disableSharedMemory();
    QCOMPARE(grabber.primaryRect(), expected);
    const QString different = difference(grabber.grabPrimaryScreen(), pattern.copy(expected));
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

void X11GrabTest::segmentsArePrivateAndReused()
{
    PrivateXServer server(rootSize);
    QVERIFY(server.isRunning());
    const pid_t self = getpid();
    std::unique_ptr<QImage> copy;
    QVERIFY(segmentsCreatedBy(self).isEmpty());

    {
        XcbScreenGrabber grabber(server.displayName());
        QVERIFY(grabber.usesSharedMemory());
        auto grab = std::make_unique<QImage>(grabber.grabPrimaryScreen());
        auto second = std::make_unique<QImage>(*grab);
        const QList<SharedSegment> held = segmentsCreatedBy(self);
        QCOMPARE(held.size(), 1);
        // Owner only and already marked for removal, so the kernel frees it with the last
        // attachment; both sides stay attached for the next grab.
        QCOMPARE(held.first().mode & 0777, 0600u);
        QVERIFY(held.first().mode & 01000);
        QCOMPARE(held.first().size, qint64(grab->sizeInBytes()));
        QCOMPARE(held.first().attachments, 2);

        // Unused, it is kept for the next grab rather than given back.
        grab.reset();
        second.reset();
        QCOMPARE(segmentsCreatedBy(self).size(), 1);

        // A grab while the previous picture is still shown takes a second segment; grabs in a
        // row then take turns with the two.
        QImage shown = grabber.grabPrimaryScreen();
        for (int i = 0; i < 4; ++i) {
            const QImage next = grabber.grabPrimaryScreen();
            QVERIFY(!next.isNull() && next.constBits() != shown.constBits());
            shown = next;
        }
        QCOMPARE(segmentsCreatedBy(self).size(), 2);

        // A picture may outlive the grabber: it keeps its mapping, nothing else.
        copy = std::make_unique<QImage>(shown);
    }
    QCOMPARE(segmentsCreatedBy(self).size(), 1);
    QCOMPARE(segmentsCreatedBy(self).value(0).attachments, 1);
    copy.reset();
    QVERIFY(segmentsCreatedBy(self).isEmpty());
}

void X11GrabTest::crashLeavesNoSegment()
{
    PrivateXServer server(rootSize);
    QVERIFY(server.isRunning());
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/grab_and_crash"),
                {QString::fromLatin1(server.displayName())});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // It held its picture's segment, through shared memory, when it died.
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("1 1"));
    // The server drops a dead client's attachments when it notices the hang-up.
    QTRY_VERIFY(segmentsCreatedBy(pid_t(pid)).isEmpty());
}

void X11GrabTest::lostServerIsReported()
{
    PrivateXServer server(rootSize);
    QVERIFY(server.isRunning());
    XcbScreenGrabber grabber(server.displayName());
    QVERIFY(!grabber.grabPrimaryScreen().isNull());
    server.stop();
    try {
        grabber.grabPrimaryScreen();
        QFAIL("a grab without a server returned a picture");
    } catch (const velkrand::Failure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QStringLiteral("The connection to the X server was lost"));
    }
    QVERIFY(segmentsCreatedBy(getpid()).isEmpty());
}

void X11GrabTest::bandedGrabMatchesPattern_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QList<Monitor>>("monitors");
    QTest::addColumn<bool>("forcePlain");
    QTest::addColumn<int>("bandHeight");
    QTest::addColumn<bool>("fromRoot");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<bool>("sharedMemory");
    const QRect whole(0, 0, 1440, 900);
    const QList<Monitor> single;
    const QList<Monitor> two {{QRect(0, 0, 800, 600), false}, {QRect(800, 100, 640, 480), true}};
    const QRect primary(800, 100, 640, 480);
    QTest::newRow("shared ring") << QStringList() << single << false << 0 << false << whole << true;
    // A ring refilled many times, of bands of an odd height, the last one short.
    QTest::newRow("shared ring, odd bands")
        << QStringList() << single << false << 7 << false << whole << true;
    QTest::newRow("one band taller than the screen")
        << QStringList() << single << false << 1000 << false << whole << true;
    QTest::newRow("primary monitor through the ring")
        << QStringList() << two << false << 0 << false << primary << true;
    QTest::newRow("plain requests, forced")
        << QStringList() << two << true << 0 << false << primary << false;
    QTest::newRow("plain requests, odd bands")
        << QStringList() << single << true << 7 << false << whole << false;
    QTest::newRow("server without MIT-SHM")
        << QStringList {QStringLiteral("-extension"), QStringLiteral("MIT-SHM")} << single << false
        << 0 << false << whole << false;
    // As when the server has no room for the snapshot.
    QTest::newRow("from the root, one segment")
        << QStringList() << two << false << 0 << true << primary << true;
    QTest::newRow("from the root, odd bands in one segment")
        << QStringList() << single << false << 7 << true << whole << true;
    QTest::newRow("from the root, plain requests")
        << QStringList() << two << true << 0 << true << primary << false;
}

void X11GrabTest::bandedGrabMatchesPattern()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(QList<Monitor>, monitors);
    QFETCH(bool, forcePlain);
    QFETCH(int, bandHeight);
    QFETCH(bool, fromRoot);
    QFETCH(QRect, expected);
    QFETCH(bool, sharedMemory);
    PaintedServer painted(rootSize, serverArguments);
    QVERIFY(painted.show(pattern));
    PrivateXServer &server = painted.server;
    RootPainter &painter = painted.painter;
    QVERIFY(painter.addMonitors(monitors));

    const pid_t self = getpid();
    {
        const XcbDisplay display(server.displayName().toStdString());
        XcbBandedGrab grab(
            display, display.primaryRect(),
            forcePlain ? XcbBandedGrab::Transfer::PlainRequests : XcbBandedGrab::Transfer::Best,
            bandHeight, fromRoot ? XcbBandedGrab::Source::Root : XcbBandedGrab::Source::Snapshot);
        QCOMPARE(grab.usesSharedMemory(), sharedMemory);
        QCOMPARE(grab.fromSnapshot(), !fromRoot);
        const std::size_t stride = 4 * std::size_t(expected.width());
        // Through the ring, bands of 128 KiB; otherwise of a mebibyte.
        const bool ring = sharedMemory && !fromRoot;
        const int bandBytes = ring ? 128 << 10 : 1 << 20;
        const int rows
            = qMin(bandHeight > 0 ? bandHeight : bandBytes / int(stride), expected.height());
        const int bands = (expected.height() + rows - 1) / rows;
        if (sharedMemory) {
            // From the snapshot a ring of a few bands, never the whole screen; from the root
            // every band at once. Shared only with its owner.
            const std::size_t size
                = stride * std::size_t(rows) * std::size_t(fromRoot ? bands : qMin(8, bands));
            QCOMPARE(grab.bufferSize(), size);
            const QList<SharedSegment> held = segmentsCreatedBy(self);
            QCOMPARE(held.size(), 1);
            QCOMPARE(held.first().size, qint64(size));
            QCOMPARE(held.first().mode & 0777, 0600u);
            QVERIFY(held.first().mode & 01000);
        } else {
            // One band at a time, never the whole screen in one reply.
            QCOMPARE(grab.bufferSize(), stride * std::size_t(rows));
            QVERIFY(segmentsCreatedBy(self).isEmpty());
        }
        const QString different = difference(readBands(grab), pattern.copy(expected));
        QVERIFY2(different.isEmpty(), qPrintable(different));
    }
    // The server lets go of the segment in its own time, and the kernel frees it then.
    QTRY_VERIFY(segmentsCreatedBy(self).isEmpty());
    // And the server is free for everyone again.
    QVERIFY(painter.answersWithin(5000));
}

void X11GrabTest::bandedGrabShowsWindows_data()
{
    QTest::addColumn<bool>("fromRoot");
    QTest::newRow("snapshot") << false;
    QTest::newRow("from the root") << true;
}

// Other programs' windows are part of the screen, not only the root's own drawing.
void X11GrabTest::bandedGrabShowsWindows()
{
    QFETCH(bool, fromRoot);
    PaintedServer painted(rootSize);
    QVERIFY(painted.show(pattern));
    PrivateXServer &server = painted.server;
    RootPainter &painter = painted.painter;
    const QRect window(300, 200, 500, 400);
    QVERIFY(painter.addWindow(window, 0x2080c0));
    QImage expected = pattern.copy();
    for (int y = window.top(); y <= window.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(expected.scanLine(y));
        std::fill(line + window.left(), line + window.right() + 1, QRgb(0x2080c0));
    }
    const XcbDisplay display(server.displayName().toStdString());
    XcbBandedGrab grab(display, display.primaryRect(), XcbBandedGrab::Transfer::Best, 0,
                       fromRoot ? XcbBandedGrab::Source::Root : XcbBandedGrab::Source::Snapshot);
    const QString different = difference(readBands(grab), expected);
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

void X11GrabTest::bandedGrabLeavesServerFree_data()
{
    QTest::addColumn<bool>("forcePlain");
    QTest::addColumn<bool>("fromRoot");
    QTest::newRow("shared ring") << false << false;
    QTest::newRow("plain requests") << true << false;
    QTest::newRow("from the root, one segment") << false << true;
    QTest::newRow("from the root, plain requests") << true << true;
}

// The server is held at most while it copies: a caller that reads nothing, as a stopped or
// starved process would, keeps no other client waiting, and the picture is of one moment.
void X11GrabTest::bandedGrabLeavesServerFree()
{
    QFETCH(bool, forcePlain);
    QFETCH(bool, fromRoot);
    PaintedServer painted(rootSize);
    QVERIFY(painted.show(pattern));
    PrivateXServer &server = painted.server;
    RootPainter &other = painted.painter;
    const XcbDisplay display(server.displayName().toStdString());
    const auto transfer
        = forcePlain ? XcbBandedGrab::Transfer::PlainRequests : XcbBandedGrab::Transfer::Best;
    const auto source = fromRoot ? XcbBandedGrab::Source::Root : XcbBandedGrab::Source::Snapshot;
    {
        XcbBandedGrab grab(display, display.primaryRect(), transfer, 0, source);
        QVERIFY(other.answersWithin(5000));
        grab.row(0);
        QVERIFY(other.answersWithin(5000));
        // Given up halfway, as after a failure.
    }
    QVERIFY(other.answersWithin(5000));
    // Another client's drawing once the first band is in does not reach the picture.
    XcbBandedGrab grab(display, display.primaryRect(), transfer, 64, source);
    grab.row(0);
    QImage black(pattern.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    QVERIFY(other.draw(black));
    const QString different = difference(readBands(grab), pattern);
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

void X11GrabTest::bandedGrabReportsLostServer()
{
    PrivateXServer server(rootSize);
    QVERIFY(server.isRunning());
    const XcbDisplay display(server.displayName().toStdString());
    XcbBandedGrab grab(display, display.primaryRect());
    grab.row(0);
    QVERIFY(server.kill());
    try {
        grab.row(899);
        QFAIL("a banded grab without a server returned rows");
    } catch (const velkrand::Failure &failure) {
        QCOMPARE(QString::fromUtf8(failure.what()),
                 QStringLiteral("The connection to the X server was lost"));
    }
}

// A screen big enough that encoding it takes a while.
const QString bigScreen = QStringLiteral("7680x4320x24");

void X11GrabTest::stoppedOneShotCommandLeavesServerFree()
{
    PaintedServer painted(bigScreen);
    // Every pixel different, so that the encoding takes long enough to be stopped many times.
    QVERIFY(painted.show(patternImage(7680, 4320)));
    PrivateXServer &server = painted.server;
    RootPainter &other = painted.painter;
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-o"), folder.path() + QStringLiteral("/shot.jpg")});
    QVERIFY(command.waitForStarted());
    const auto pid = pid_t(command.processId());
    // Stopped again and again through its whole run, as Ctrl-Z or a debugger would stop it:
    // other clients are answered every time. A server held by a stopped client never answers;
    // a busy machine may take seconds.
    int stops = 0;
    while (!command.waitForFinished(40)) {
        // It may end between the wait and the stop, and be reaped by Qt at once.
        if (kill(pid, SIGSTOP) != 0) {
            QCOMPARE(errno, ESRCH);
            break;
        }
        ++stops;
        const bool answered = other.answersWithin(10000);
        kill(pid, SIGCONT);
        QVERIFY2(answered, qPrintable(QStringLiteral("stop %1 froze the server").arg(stops)));
    }
    QVERIFY(stops > 3);
    QVERIFY(command.state() == QProcess::NotRunning || command.waitForFinished(30000));
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), 0);
}

// The one-shot command's segment is marked for removal as soon as it is attached on our side,
// not once the server has attached it too, which waits behind the copy of an 8K screen: killed
// then, the command leaves no segment.
void X11GrabTest::killedOneShotCommandLeavesNoSegment()
{
    PaintedServer painted(bigScreen);
    QVERIFY(painted.show(patternImage(7680, 4320)));
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"),
                       QString::fromLatin1(painted.server.displayName()));
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-o"), folder.path() + QStringLiteral("/shot.jpg")});
    QVERIFY(command.waitForStarted());
    const auto pid = pid_t(command.processId());
    // A segment left by a failure here would outlive the test: removed by its id then.
    const auto removeLeft = qScopeGuard([pid] {
        for (const SharedSegment &left : segmentsCreatedBy(pid))
            shmctl(left.id, IPC_RMID, nullptr);
    });
    QElapsedTimer clock;
    clock.start();
    while (segmentsCreatedBy(pid).isEmpty() && command.state() == QProcess::Running
           && clock.elapsed() < 20000) { }
    QVERIFY(command.state() == QProcess::Running);
    // From its creation to its mark there is only our own attach.
    bool marked = false;
    clock.restart();
    while (!marked && clock.elapsed() < 100) {
        const QList<SharedSegment> held = segmentsCreatedBy(pid);
        marked = std::all_of(held.begin(), held.end(), [](const SharedSegment &segment) {
            return (segment.mode & 01000) != 0;
        });
    }
    QCOMPARE(kill(pid, SIGKILL), 0);
    QVERIFY(command.waitForFinished(10000));
    QVERIFY2(marked, "the segment was not marked for removal within 100 ms");
    QTRY_VERIFY(segmentsCreatedBy(pid).isEmpty());
}

void X11GrabTest::outOfMemoryIsReported_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    // On an 8K screen the one-shot's shared ring takes 4 MB and a band of plain requests one;
    // the window's segment or frame 133 MB.
    QTest::newRow("one-shot, no room for the ring")
        << QStringList {QStringLiteral("one-shot"), QStringLiteral("3500")} << QByteArray("same");
    QTest::newRow("one-shot, no room for a band")
        << QStringList {QStringLiteral("one-shot"), QStringLiteral("256")}
        << QByteArray("failure Out of memory");
    QTest::newRow("window, no room for a second segment")
        << QStringList {QStringLiteral("window"), QStringLiteral("shared"), QStringLiteral("64")}
        << QByteArray("failure Out of memory\nkept");
    QTest::newRow("window, plain requests, no room for the frame")
        << QStringList {QStringLiteral("window"), QStringLiteral("plain"), QStringLiteral("64")}
        << QByteArray("failure Out of memory\nkept");
    QTest::newRow("window, plain requests, room for the frame only")
        << QStringList {QStringLiteral("window"), QStringLiteral("plain"), QStringLiteral("200")}
        << QByteArray("ok\nkept");
}

// Under an address-space limit: a grab that does not fit is an "Out of memory" failure, the
// connection (the window's is Qt's) survives, and a picture already taken is kept.
void X11GrabTest::outOfMemoryIsReported()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than any limit leaves");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    PaintedServer painted(bigScreen);
    QVERIFY(painted.show(pattern));
    PrivateXServer &server = painted.server;
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    helper.setProcessEnvironment(environment);
    const QString program
        = QCoreApplication::applicationDirPath() + QStringLiteral("/grab_under_limit");
    if (expected == "same") {
        // The rows through plain requests equal those through the ring.
        helper.start(program, {arguments.first(), QStringLiteral("0")});
        QVERIFY(helper.waitForFinished(60000));
        expected = helper.readAllStandardOutput().trimmed();
        QVERIFY2(expected.startsWith("ok shared "), expected.constData());
        expected.replace("shared", "plain");
    }
    helper.start(program, arguments);
    QVERIFY(helper.waitForFinished(60000));
    const QByteArray errors = helper.readAllStandardError();
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, errors.constData());
    QCOMPARE(helper.readAllStandardOutput().trimmed(), expected);
}

void X11GrabTest::xineramaScreensWithoutRandr_data()
{
    QTest::addColumn<bool>("oneShot");
    QTest::addColumn<bool>("forcePlain");
    QTest::newRow("window, shared memory") << false << false;
    QTest::newRow("window, plain request") << false << true;
    QTest::newRow("one-shot, shared memory") << true << false;
    QTest::newRow("one-shot, plain requests") << true << true;
}

// A nested server that names its two screens through Xinerama only: the first is the primary
// one, not the whole root with the strip below the smaller screen.
void X11GrabTest::xineramaScreensWithoutRandr()
{
    QFETCH(bool, oneShot);
    QFETCH(bool, forcePlain);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xephyr")).isEmpty(),
             "Xephyr is needed (scripts/deps test)");
    PrivateXServer host(QStringLiteral("1600x1000x24"));
    QVERIFY(host.isRunning());
    PrivateXServer server(QStringLiteral("Xephyr"), host.displayName(),
                          {QStringLiteral("-screen"), QStringLiteral("800x600"),
                           QStringLiteral("-screen"), QStringLiteral("640x480"),
                           QStringLiteral("+xinerama"), QStringLiteral("-extension"),
                           QStringLiteral("RANDR")});
    QVERIFY(server.isRunning());
    RootPainter painter(server.displayName());
    QVERIFY(painter.connected());
    const QImage wide = patternImage(1440, 600);
    QVERIFY(painter.draw(wide));

    const QRect expected(0, 0, 800, 600);
    QImage grab;
    if (oneShot) {
        const XcbDisplay display(server.displayName().toStdString());
        const velkrand::PixelRect rect = display.primaryRect();
        QCOMPARE(QRect(rect.x, rect.y, rect.width, rect.height), expected);
        XcbBandedGrab banded(display, rect,
                             forcePlain ? XcbBandedGrab::Transfer::PlainRequests
                                        : XcbBandedGrab::Transfer::Best);
        grab = readBands(banded);
    } else {
        XcbScreenGrabber grabber(server.displayName());
        if (forcePlain)
            grabber.disableSharedMemory();
        QCOMPARE(grabber.primaryRect(), expected);
        grab = grabber.grabPrimaryScreen();
    }
    const QString different = difference(grab, wide.copy(expected));
    QVERIFY2(different.isEmpty(), qPrintable(different));
}

// Its pixel values are not the colours on the screen: refused in so many words.
void X11GrabTest::directColorIsRefused()
{
    PrivateXServer server(rootSize, {QStringLiteral("-cc"), QStringLiteral("5")});
    QVERIFY(server.isRunning());
    const QString refusal = QStringLiteral(
        "The display's visual class (DirectColor) is not supported, only TrueColor");
    try {
        XcbScreenGrabber grabber(server.displayName());
        QFAIL("a DirectColor screen was taken as TrueColor");
    } catch (const velkrand::ColormappedScreen &failure) { // which Qt's grab would misread too
        QCOMPARE(QString::fromUtf8(failure.what()), refusal);
    }
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    command.setProcessEnvironment(environment);
    const QTemporaryDir folder;
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-o"), folder.path() + QStringLiteral("/shot.jpg")});
    QVERIFY(command.waitForFinished(20000));
    QCOMPARE(command.exitCode(), 1);
    QCOMPARE(command.readAllStandardError(), "velkrand: " + refusal.toUtf8() + ".\n");
}

QTEST_GUILESS_MAIN(X11GrabTest)
#include "tst_x11grab.moc"
