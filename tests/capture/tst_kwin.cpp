// SPDX-License-Identifier: MIT
// KWin's screenshot interface as a stand-in on a private bus gives it: every raw format, a pipe
// that ends early or never, refusals, errors and a bus that goes away. Real KWin is the KDE
// test's.
#include "KWinTestPicture.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include "Failure.h"
#include "KWinScreenGrabber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

QTEST_GUILESS_MAIN(KWinTest)

#include "tst_kwin.moc"
