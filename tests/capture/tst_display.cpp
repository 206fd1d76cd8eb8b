// SPDX-License-Identifier: MIT
// The program without a usable display, or on one it cannot paint on: one clear line and a
// failure code, never a crash.
#include "Files.h"
#include "PrivateXServer.h"
#include "RootPainter.h"

#include "Messages.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

using namespace velkrand::test;

namespace {

// Keeps a killed server's display number from the other tests' servers until the case ends, so
// that none takes it and answers in the dead one's place: the lock file names this process
// (written before the kill, which leaves the file behind), and the server's abstract socket
// name is bound here once it is free, never listened on (a server given -displayfd, which
// looks at the sockets, then tries the next number).
class DisplayNumberKept
{
public:
    explicit DisplayNumberKept(const QByteArray &display)
        : number(QString::fromLatin1(display.mid(1)))
    {
        QFile file(lockFile());
        kept = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(QByteArray::number(qint64(getpid())).rightJustified(10) + '\n') == 11;
    }
    ~DisplayNumberKept()
    {
        if (socket >= 0)
            ::close(socket);
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
        QFile::remove(lockFile());
    }
    DisplayNumberKept(const DisplayNumberKept &) = delete;
    DisplayNumberKept &operator=(const DisplayNumberKept &) = delete;

    // Once the server is gone.
    bool holdSocketName()
    {
        const QByteArray name = "/tmp/.X11-unix/X" + number.toLatin1();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return socket >= 0
            && ::bind(socket, reinterpret_cast<const sockaddr *>(&address),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size())))
            == 0;
    }

    bool kept = false;

private:
    QString lockFile() const { return QStringLiteral("/tmp/.X%1-lock").arg(number); }

    const QString number;
    int socket = -1;
};

// Whether the process sleeps in clock_nanosleep: in the command, its --delay, which starts only
// once the display has been checked. A loaded machine (or the sanitizers) can take longer than
// any fixed wait to get there.
bool sleepsInDelay(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().split(' ').value(0).trimmed() == QByteArray::number(SYS_clock_nanosleep);
}

// Waits until the process sleeps in its delay; false if it never does within 20 s.
bool untilInDelay(qint64 pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sleepsInDelay(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

} // namespace

class DisplayTest : public QObject
{
    Q_OBJECT
private slots:
    void noUsableDisplay_data();
    void noUsableDisplay();
    void outsideTheSession_data();
    void outsideTheSession();
    void serverDyingEndsProgramWithoutCrash();
    void qtPathNeverDies_data();
    void qtPathNeverDies();
};

void DisplayTest::noUsableDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("screen"); // of a server of the test's own, named %1 in expected
    QTest::addColumn<QStringList>("arguments"); // none: the window; else one screenshot
    QTest::addColumn<QString>("expected");
    const QString nowhere = freeDisplay();
    const QString cannotOpen = QStringLiteral("velkrand: cannot open display \"%1\"").arg(nowhere);
    const QString fewColours = QStringLiteral(
        "velkrand: display \"%1\" has 8-bit colour; at least 15-bit colour is needed");
    const QStringList oneShot {QStringLiteral("-o"), QStringLiteral("/tmp/never-written.jpg")};
    for (const QStringList &arguments : {QStringList(), oneShot}) {
        const char *mode = arguments.isEmpty() ? "window" : "one shot";
        QTest::addRow("%s, none set", mode)
            << QString() << QString() << arguments << QStringLiteral("velkrand: no display");
        QTest::addRow("%s, leads nowhere", mode) << nowhere << QString() << arguments << cannotOpen;
        // Qt would show a blank window there.
        QTest::addRow("%s, 8-bit colour", mode)
            << QString() << QStringLiteral("800x600x8") << arguments << fewColours;
    }
}

void DisplayTest::noUsableDisplay()
{
    QFETCH(QString, display);
    QFETCH(QString, screen);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    std::unique_ptr<PrivateXServer> server;
    if (!screen.isEmpty()) {
        server = std::make_unique<PrivateXServer>(screen);
        QVERIFY(server->isRunning());
        display = QString::fromLatin1(server->displayName());
        expected = expected.arg(display);
    }
    QProcessEnvironment environment = cleanEnvironment();
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELKRAND_EXECUTABLE), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QList<QByteArray> lines = program.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(expected.toUtf8()), lines[0].constData());
}

void DisplayTest::outsideTheSession_data()
{
    QTest::addColumn<QStringList>("set"); // of the session's variables; "DISPLAY" is a real one
    QTest::addColumn<QString>("expected"); // the whole message
    const QString hint = QLatin1String(velkrand::messages::outsideSessionHint);
    QTest::newRow("cron: nothing of the session")
        << QStringList()
        << "no display: neither WAYLAND_DISPLAY nor DISPLAY is set (nor "
           "XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS). "
            + hint;
    QTest::newRow("a user service without the session's display")
        << QStringList {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}
        << "no display: neither WAYLAND_DISPLAY nor DISPLAY is set. " + hint;
    // Through Qt in a process of its own, whose own lines are kept back.
    QTest::newRow("the portal's way without the session bus")
        << QStringList {"DISPLAY", "XDG_SESSION_TYPE"}
        << "Cannot take a screenshot: no D-Bus session bus to reach the desktop portal "
           "(DBUS_SESSION_BUS_ADDRESS is not set). "
            + hint + '.';
    QTest::newRow("a compositor's name without the runtime folder")
        << QStringList {"WAYLAND_DISPLAY"}
        << "cannot reach the Wayland compositor: WAYLAND_DISPLAY is \"wayland-0\" but "
           "XDG_RUNTIME_DIR, where its socket is, is not set. "
            + hint;
}

// Started from cron or a service, where the session's environment is missing: the command names
// what is missing and how a service gets it.
void DisplayTest::outsideTheSession()
{
    QFETCH(QStringList, set);
    QFETCH(QString, expected);
    PrivateXServer server(QStringLiteral("640x400x24"));
    QVERIFY(server.isRunning());
    const QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = cleanEnvironment();
    for (const char *name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    for (const QString &name : set) {
        const QString value = name == QLatin1String("DISPLAY")
            ? QString::fromLatin1(server.displayName())
            : name == QLatin1String("WAYLAND_DISPLAY")  ? QStringLiteral("wayland-0")
            : name == QLatin1String("XDG_SESSION_TYPE") ? QStringLiteral("wayland")
            : name == QLatin1String("XDG_RUNTIME_DIR")  ? runtime.path()
                                                        : QStringLiteral("unix:path=/nowhere");
        environment.insert(name, value);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("-o"), runtime.filePath(QStringLiteral("shot.jpg"))});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("velkrand: ") + expected + QLatin1Char('\n'));
    QCOMPARE(program.exitCode(), 1);
}

void DisplayTest::serverDyingEndsProgramWithoutCrash()
{
    PrivateXServer server(QStringLiteral("800x600x24"));
    QVERIFY(server.isRunning());
    const QString display = QString::fromLatin1(server.displayName());

    QProcessEnvironment environment = cleanEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELKRAND_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    // Up and running, its window shown: Qt's start itself is not what is tried here.
    RootPainter painter(server.displayName());
    QTRY_VERIFY_WITH_TIMEOUT(painter.showsWindow("Velkrand 1.0"), 20000);
    QCOMPARE(program.state(), QProcess::Running);

    QVERIFY(server.kill());
    QVERIFY(program.waitForFinished(20000));
    // A normal exit: no signal, so no core dump either.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
}

// What takes Qt down under the grab through Qt (a 16-bit screen).
enum class QtTrouble : std::uint8_t {
    ServerGoneBeforeQt, // the X server killed during the delay, once the display was checked
    ServerGoneDuringQt, // killed at moments Qt is starting or grabbing
    AddressSpace, // prlimit --as at sizes where Qt's start or grab runs out
    Descriptors, // prlimit --nofile with a few descriptors
};
Q_DECLARE_METATYPE(QtTrouble)

void DisplayTest::qtPathNeverDies_data()
{
    QTest::addColumn<QtTrouble>("trouble");
    // Milliseconds after the delay began, MiB, descriptors.
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("server killed before Qt starts")
        << QtTrouble::ServerGoneBeforeQt << QList<int> {300};
    QTest::newRow("server killed while Qt starts or grabs")
        << QtTrouble::ServerGoneDuringQt << QList<int> {1000, 1020, 1040, 1060, 1080, 1100, 1150};
    QTest::newRow("address space") << QtTrouble::AddressSpace << QList<int> {60, 80, 100, 120};
    QTest::newRow("descriptors") << QtTrouble::Descriptors << QList<int> {4, 5, 6, 7, 8};
}

// Qt aborts a process it cannot start, and a display that goes away can crash it: the grab
// through Qt still ends with one line naming the cause and exit 1 (or the picture), never a
// signal, and nothing is written on a failure.
void DisplayTest::qtPathNeverDies()
{
    QFETCH(QtTrouble, trouble);
    QFETCH(QList<int>, steps);
#if defined(__SANITIZE_ADDRESS__)
    if (trouble == QtTrouble::AddressSpace)
        QSKIP("AddressSanitizer needs more address space than any limit leaves");
    // The sanitizers' own checks need descriptors of their own (a pipe to test memory), and
    // report the command's objects as broken where they have none.
    if (trouble == QtTrouble::Descriptors)
        QSKIP("the sanitizers need descriptors beyond the limit");
#endif
    const bool killing
        = trouble == QtTrouble::ServerGoneBeforeQt || trouble == QtTrouble::ServerGoneDuringQt;
    std::unique_ptr<PrivateXServer> kept;
    if (!killing) {
        kept = std::make_unique<PrivateXServer>(QStringLiteral("3840x2160x16"));
        QVERIFY(kept->isRunning());
    }
    for (const int step : steps) {
        std::unique_ptr<PrivateXServer> killed;
        if (killing) {
            killed = std::make_unique<PrivateXServer>(QStringLiteral("1366x768x16"));
            QVERIFY(killed->isRunning());
        }
        const QByteArray display = killing ? killed->displayName() : kept->displayName();
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString file = folder.filePath(QStringLiteral("shot.jpg"));
        QProcessEnvironment environment = cleanEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        QStringList command {QStringLiteral(VELKRAND_EXECUTABLE), QStringLiteral("-o"), file};
        // Before Qt: killed early in a long delay, so that even a busy machine kills it before
        // the delay ends; during Qt: a second, whose end the steps straddle.
        if (killing)
            command << QStringLiteral("--delay")
                    << QString::number(trouble == QtTrouble::ServerGoneBeforeQt ? 3 : 1);
        if (trouble == QtTrouble::AddressSpace)
            command = QStringList {"prlimit", QStringLiteral("--as=%1").arg(qint64(step) << 20)}
                + command;
        if (trouble == QtTrouble::Descriptors)
            command = QStringList {"bash", "-c",
                                   "for fd in /proc/$$/fd/*; do fd=${fd##*/}; ((fd > 2)) && eval "
                                   "\"exec "
                                   "$fd>&-\"; done; exec prlimit --nofile=\"$0\" \"$@\"",
                                   QString::number(step)}
                + command;
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(command.front(), command.mid(1));
        QVERIFY(process.waitForStarted());
        std::optional<DisplayNumberKept> number;
        long long killedAfter = -1; // milliseconds after the delay began
        if (killing) {
            // Timed from the delay, which begins once the display is checked.
            QVERIFY2(untilInDelay(process.processId()), "the command never began its delay");
            const auto began = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            number.emplace(display);
            QVERIFY(number->kept);
            QVERIFY(killed->kill());
            QVERIFY(number->holdSocketName());
            killedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
        }
        // It may have ended already, with a picture taken before the server went.
        if (process.state() != QProcess::NotRunning)
            QVERIFY(process.waitForFinished(30000));
        const QByteArray said = process.readAllStandardError();
        const QByteArray row = QByteArray::number(step) + " (killed after "
            + QByteArray::number(killedAfter) + " ms): " + said;
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, row.constData());
        if (process.exitCode() == 0 && trouble != QtTrouble::ServerGoneBeforeQt) {
            QVERIFY2(said.isEmpty(), row.constData());
            QCOMPARE(QImage(file).isNull(), false);
            continue;
        }
        QVERIFY2(process.exitCode() == 1, row.constData());
        QVERIFY2(said.startsWith("velkrand: ") && said.endsWith('\n') && said.count('\n') == 1,
                 row.constData());
        QVERIFY2(entries(folder.path()).isEmpty(), row.constData());
        if (killing)
            QVERIFY2(said.contains("went away") || said.contains("was lost"), row.constData());
        if (trouble == QtTrouble::ServerGoneBeforeQt)
            QCOMPARE(said,
                     "velkrand: The X server of display \"" + display
                         + "\" went away during the screenshot.\n");
    }
}

QTEST_GUILESS_MAIN(DisplayTest)
#include "tst_display.moc"
