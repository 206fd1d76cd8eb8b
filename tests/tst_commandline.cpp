// SPDX-License-Identifier: MIT
// The velkrand command with arguments, run as a real process on an X server of the test's own:
// what each command line writes, prints and returns, and that the window still comes without
// arguments.
#include "PrivateXServer.h"
#include "RootPainter.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

// Runs the built executable as a child process against a private X server whose root window holds
// a known pattern, then checks what the child writes to standard error and standard output, its
// exit code, and the files it leaves behind. initTestCase paints the pattern once, and every later
// grab is compared against it through encode or cjpeg. waitsForDelay restores the pattern with a
// scope guard, and closedDescriptors repaints it before it starts. Small helpers run a command
// with a 30-second limit, put the target path into argument lists, and read a child's descriptors
// through /proc. Some cases launch through sh or posix_spawn with a pseudo-terminal, so that the
// test decides which descriptors the child inherits.
extern char **environ;

using namespace velkrand::test;

namespace {

// Width, height and depth of the private server's screen; initTestCase paints a pattern of the
// same 640 by 400 size onto it.
const QString screenSize = QStringLiteral("640x400x24");
// Tail, newline included, that every command-line refusal ends with; refusesCommandLine and
// refusesTerminal expect it verbatim.
const QByteArray usageHint = " (see velkrand --help)\n";

// What run saw of one child; exitCode stays -1 and both streams stay empty when the child timed
// out or did not exit normally, such as when killed by a signal, so a test expecting exit code 0
// then fails.
struct Finished
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Starts the executable with the given environment and waits up to 30 seconds; both streams are
// read only after the exit, from what QProcess buffered meanwhile.
Finished run(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE), arguments);
    Finished finished;
    // A timeout or an abnormal exit returns the defaults, without reading any partial output.
    if (!command.waitForFinished(30000) || command.exitStatus() != QProcess::NormalExit)
        return finished;
    finished.exitCode = command.exitCode();
    finished.output = command.readAllStandardOutput();
    finished.errors = command.readAllStandardError();
    return finished;
}

// Replaces every occurrence of FILE inside each argument, not only whole arguments, so
// "--output=FILE" and "-oFILE" become "--output=<dir>/shot.jpg" and "-o<dir>/shot.jpg".
QStringList withFile(const QStringList &arguments, const QString &file)
{
    QStringList filled;
    for (const QString &argument : arguments)
        filled << QString(argument).replace(QStringLiteral("FILE"), file);
    return filled;
}

// What descriptor fd of process pid is open on: "/dev/null", "socket:[...]"; empty when closed.
QByteArray openOn(qint64 pid, int fd)
{
    // readlink writes no terminating null, so the returned length sets the QByteArray's size; a
    // target longer than 256 bytes is cut to 256.
    char target[256];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // A closed descriptor makes readlink return -1, which gives the empty result.
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// Whether process pid has a socket open: the X connection.
bool holdsSocket(qint64 pid)
{
    // Only descriptors 0 to 63 are inspected; a socket opened above 63 goes unseen.
    for (int fd = 0; fd < 64; ++fd) {
        if (openOn(pid, fd).startsWith("socket:"))
            return true;
    }
    return false;
}

} // namespace

// QTest runs each slot as one case in declaration order, and each _data slot fills a table whose
// rows run the slot of the same name once each; the server and painter live as long as the object,
// so all cases share one display and its painted root.
class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void savesScreen_data();
    void savesScreen();
    void refusesCommandLine_data();
    void refusesCommandLine();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void helpAndVersion_data();
    void helpAndVersion();
    void standardOutput();
    void refusesTerminal();
    void waitsForDelay();
    void loadsNoQtForX11();
    void noArgumentsOpensWindow();
    void serverWithoutRandr();
    void closedDescriptors_data();
    void closedDescriptors();
    void closedStandardOutput();
    void quietThroughQt_data();
    void quietThroughQt();

private:
    // Points DISPLAY at the private server and removes the Wayland, platform and session-type
    // variables, so the session running the test cannot steer the child to another display or
    // platform.
    QProcessEnvironment environment() const;

    // Started when the test object is constructed, before initTestCase, which only checks that it
    // runs.
    PrivateXServer server {screenSize};
    // Created in initTestCase, once the server is known to be running, from the server's display
    // name.
    std::unique_ptr<RootPainter> painter;
    // The picture every one-shot grab of this server must reproduce; it is sized like the screen,
    // so a full-screen grab equals it pixel for pixel.
    const QImage pattern = patternImage(640, 400);
};

void CommandLineTest::initTestCase()
{
    // A failure in initTestCase stops QTest from running the remaining cases, all of which depend
    // on the painted root.
    QVERIFY(server.isRunning());
    painter = std::make_unique<RootPainter>(server.displayName());
    QVERIFY(painter->setBackground(pattern));
}

QProcessEnvironment CommandLineTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    return environment;
}

void CommandLineTest::savesScreen_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the target
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("oldFile"); // a file is there already, of mode 0640

    // 90 is the quality expected whenever no -q is given, here and in the zero-delay row.
    QTest::newRow("short output, default quality") << QStringList {"-o", "FILE"} << 90 << false;
    QTest::newRow("long options") << QStringList {"--output", "FILE", "--quality", "55"} << 55
                                  << false;
    QTest::newRow("long options with =")
        << QStringList {"--output=FILE", "--quality=100"} << 100 << false;
    // Joined short options take their value from the rest of the argument, and -q may come before
    // -o; 10 is the lowest quality accepted, as the quality 9 row of refusesCommandLine shows.
    QTest::newRow("short options joined, lowest quality")
        << QStringList {"-q10", "-oFILE"} << 10 << false;
    QTest::newRow("zero delay") << QStringList {"-d", "0", "-o", "FILE"} << 90 << false;
    // The old file is given mode 0640 first; this row checks that the mode survives the
    // replacement as well as that the contents change.
    QTest::newRow("old file replaced, mode kept")
        << QStringList {"-o", "FILE", "-q", "75"} << 75 << true;
}

void CommandLineTest::savesScreen()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, quality);
    QFETCH(bool, oldFile);
    // A fresh folder for each row, so the entries check below sees only what this run left.
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    if (oldFile) {
        QVERIFY(writeContents(file, oldJpegFile()));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    }

    // Empty standard error and output together with exit 0 mean a silent success, and only then is
    // the file compared with the pattern at the row's quality.
    const Finished finished = run(withFile(arguments, file), environment());
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.output, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(contents(file), encode(pattern, quality));
    // No other file may remain in the folder, such as a temporary one used while writing.
    QCOMPARE(entries(folder.path()), QStringList {QStringLiteral("shot.jpg")});
    const QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // cjpeg encodes the same pattern outside both the program and the test helpers; an empty
    // result is taken to mean cjpeg is missing.
    const QByteArray oracle = cjpeg(pattern, quality, scratch.path());
    QVERIFY2(!oracle.isEmpty(), "cjpeg (package libjpeg-turbo-progs) must be installed");
    QCOMPARE(contents(file), oracle);
    if (oldFile) {
        struct stat status
        {
        };
        QVERIFY(::stat(QFile::encodeName(file).constData(), &status) == 0);
        // The mask keeps the permission, set-id and sticky bits and drops the file-type bits of
        // st_mode.
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
    }
}

void CommandLineTest::refusesCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("problem");

    QTest::newRow("unknown long option")
        << QStringList {"--bogus"} << QByteArray("unknown option \"--bogus\"");
    QTest::newRow("unknown short option")
        << QStringList {"-x", "-o", "FILE"} << QByteArray("unknown option \"-x\"");
    // A flag given a value through = is reported as an unknown option with its value, not as a
    // value error.
    QTest::newRow("value for a flag")
        << QStringList {"--help=yes"} << QByteArray("unknown option \"--help=yes\"");
    QTest::newRow("quality 9") << QStringList {"-o", "FILE", "-q",
        "9"} << QByteArray("the quality must be a whole number from 10 to 100, not \"9\"");
    QTest::newRow("quality 101") << QStringList {"-o", "FILE", "--quality",
        "101"} << QByteArray("the quality must be a whole number from 10 to 100, not \"101\"");
    QTest::newRow("quality abc") << QStringList {"-o", "FILE", "-q",
        "abc"} << QByteArray("the quality must be a whole number from 10 to 100, not \"abc\"");
    // Fractions are refused for the quality but accepted for the delay, which waitsForDelay gives
    // as 1.5.
    QTest::newRow("quality 50.5") << QStringList {"-o", "FILE", "-q",
        "50.5"} << QByteArray("the quality must be a whole number from 10 to 100, not \"50.5\"");
    QTest::newRow("negative delay") << QStringList {"-o", "FILE", "-d",
        "-1"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"-1\"");
    QTest::newRow("delay abc") << QStringList {"-o", "FILE", "--delay",
        "abc"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"abc\"");
    // Text that a floating-point parser would accept, nan and exponent notation, must still be
    // refused as a delay.
    QTest::newRow("delay nan") << QStringList {"-o", "FILE", "-d",
        "nan"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"nan\"");
    QTest::newRow("delay 1e3") << QStringList {"-o", "FILE", "-d",
        "1e3"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"1e3\"");
    QTest::newRow("output with no file")
        << QStringList {"-o"} << QByteArray("the option --output (-o) needs a value");
    QTest::newRow("quality with no value") << QStringList {"-o", "FILE", "--quality"}
                                           << QByteArray("the option --quality (-q) needs a value");
    // An empty argument after -o still counts as a value, so the refusal is about the empty name
    // rather than a missing value.
    QTest::newRow("empty file name")
        << QStringList {"-o", ""} << QByteArray("the output file name is empty");
    QTest::newRow("stray argument") << QStringList {"-o", "FILE", "again.jpg"}
                                    << QByteArray("unexpected argument \"again.jpg\"");
    // With arguments present but no -o there is no target, and the command refuses instead of
    // opening the window.
    QTest::newRow("no output")
        << QStringList {"-q", "50"}
        << QByteArray("no output file: give --output FILE, or --output - for standard output");
}

// Refused before anything is grabbed: the display named leads nowhere, and the message is still
// the command line's.
void CommandLineTest::refusesCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, problem);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    QVERIFY(writeContents(file, oldJpegFile()));
    // DISPLAY names a display with no server, so any connection attempt would fail with a display
    // error; getting the command-line message instead shows that the arguments are checked before
    // the display is opened.
    QProcessEnvironment nowhere = environment();
    nowhere.insert(QStringLiteral("DISPLAY"), freeDisplay());

    const Finished finished = run(withFile(arguments, file), nowhere);
    // Exit code 2 marks a refused command line, distinct from the 1 that failedSaveKeepsOldFile
    // expects for a failed save.
    QCOMPARE(finished.errors, "velkrand: " + problem + usageHint);
    QCOMPARE(finished.output, QByteArray());
    QCOMPARE(finished.exitCode, 2);
    // The file placed beforehand is untouched and nothing new appears, so a refusal writes
    // nothing.
    QCOMPARE(contents(file), oldJpegFile());
    QCOMPARE(entries(folder.path()), QStringList {QStringLiteral("shot.jpg")});
}

void CommandLineTest::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<bool>("fullDisk"); // a tmpfs too small for the picture; else no folder
    QTest::newRow("no such folder") << false;
    QTest::newRow("full disk") << true;
}

// Two ways a save can fail after the grab: the target's folder is missing, so the file cannot be
// created, or the disk fills while writing, where the old file must survive whole.
void CommandLineTest::failedSaveKeepsOldFile()
{
    QFETCH(bool, fullDisk);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The subfolder none is never made, so creating the file fails and nothing may appear in the
    // temporary folder.
    QString file = folder.filePath(QStringLiteral("none/shot.jpg"));
    // The path in the message is in QFile's local 8-bit file-name encoding, followed by a period
    // and a newline.
    QByteArray expected = "velkrand: Cannot create file " + QFile::encodeName(file) + ".\n";
    // A no-op by default, so the guard below can call it in both rows.
    std::function<void()> unmount = [] {};
    if (fullDisk) {
        // Mounts a 64 KiB tmpfs over the temporary folder; without the privilege to mount, the row
        // is skipped rather than failed.
        if (::mount("tmpfs", QFile::encodeName(folder.path()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=64k")
            != 0)
            QSKIP("mounting a small tmpfs needs root");
        // MNT_DETACH lets the unmount succeed even if something still holds the mount open.
        unmount = [&] { ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH); };
        // The target now lies directly on the tmpfs, and the old file written there takes part of
        // its 64 KiB.
        file = folder.filePath(QStringLiteral("shot.jpg"));
        QVERIFY(writeContents(file, oldJpegFile()));
        expected = "velkrand: Cannot write file " + QFile::encodeName(file)
            + ": No space left on device.\n";
    }
    // Declared after folder, so the unmount runs before QTemporaryDir removes the folder, on every
    // way out of the function.
    const auto guard = qScopeGuard([&] { unmount(); });

    const Finished finished = run({QStringLiteral("-o"), file}, environment());
    QCOMPARE(finished.errors, expected);
    QCOMPARE(finished.exitCode, 1);
    QCOMPARE(finished.output, QByteArray());
    // On a full disk the old file must keep its old contents, and no partial or temporary file may
    // remain beside it.
    if (fullDisk) {
        QCOMPARE(contents(file), oldJpegFile());
        QCOMPARE(entries(folder.path()), QStringList {QStringLiteral("shot.jpg")});
    } else {
        QVERIFY(entries(folder.path()).isEmpty());
    }
}

void CommandLineTest::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("--help") << "--help" << QByteArray("Usage: velkrand ");
    QTest::newRow("-h") << "-h" << QByteArray("Usage: velkrand ");
    // The version output is compared whole, the help only by its start.
    QTest::newRow("--version") << "--version" << QByteArray("velkrand 1.0\n");
    QTest::newRow("-v") << "-v" << QByteArray("velkrand 1.0\n");
}

void CommandLineTest::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, starts);
    QProcessEnvironment nowhere = environment();
    // With no DISPLAY at all, help and version must still work without any X server.
    nowhere.remove(QStringLiteral("DISPLAY"));
    const Finished finished = run({option}, nowhere);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.errors, QByteArray());
    QVERIFY2(finished.output.startsWith(starts), finished.output.constData());
    // Only the version rows, whose expected start begins with the program name, are compared in
    // full; the help text goes on past its first words.
    if (starts.startsWith("velkrand"))
        QCOMPARE(finished.output, starts);
}

// "-o -" writes the JPEG to standard output, here a QProcess pipe rather than a terminal, so it is
// accepted and must equal the pattern at quality 80.
void CommandLineTest::standardOutput()
{
    const Finished finished = run(
        {QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-q"), QStringLiteral("80")},
        environment());
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.output, encode(pattern, 80));
}

// With -o - and standard output on a terminal, the command must refuse with code 2 and write
// nothing there. The child is spawned by hand, with the slave side of a pseudo-terminal as
// descriptor 1 and a pipe as descriptor 2.
void CommandLineTest::refusesTerminal()
{
    int master = -1;
    int terminal = -1;
    QVERIFY(::openpty(&master, &terminal, nullptr, nullptr, nullptr) == 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        ::close(terminal);
    });
    // errors[0] is the read end the test keeps, and errors[1] the write end that becomes the
    // child's standard error.
    int errors[2];
    QVERIFY(::pipe(errors) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // The child drops its inherited read end and keeps only the write end, on descriptor 2.
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    const QByteArray display = "DISPLAY=" + server.displayName();
    char *arguments[] = {const_cast<char *>(VELKRAND_EXECUTABLE), const_cast<char *>("-o"),
        const_cast<char *>("-"), nullptr};
    // The child's whole environment is DISPLAY alone, so nothing from the test's session reaches
    // it.
    char *environmentOfChild[] = {const_cast<char *>(display.constData()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(
        &child, VELKRAND_EXECUTABLE, &actions, nullptr, arguments, environmentOfChild);
    // The parent closes its own write end right after spawning, so that the read loop below sees
    // end-of-file when the child exits; with that end still open the loop would block forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    QCOMPARE(spawned, 0);
    // Collects standard error until end-of-file, which comes when the child, the last holder of
    // the write end, exits.
    QByteArray message;
    char buffer[512];
    for (ssize_t length; (length = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, length);
    ::close(errors[0]);
    int status = 0;
    // Reaps the child, then checks that it exited normally with the refusal code 2.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 2);
    QCOMPARE(message,
        "velkrand: standard output is a terminal: redirect it, or give a file name" + usageHint);
    // Nothing reached the terminal.
    pollfd ready {master, POLLIN, 0};
    // A timeout of 0 makes poll return at once, and a count of 0 means no bytes are waiting on the
    // master side.
    QCOMPARE(::poll(&ready, 1, 0), 0);
}

// The delay comes before the grab: the root is repainted 500 ms into a 1.5 s delay, and the file
// must hold the repainted picture, with at least 1500 ms elapsed.
void CommandLineTest::waitsForDelay()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("later.jpg"));
    // The pattern flipped left to right, so the saved file shows which of the two pictures was
    // grabbed.
    const QImage later = pattern.mirrored(true, false);
    // Puts the shared pattern back on the root however the case ends, since later cases expect it
    // there.
    const auto restore = qScopeGuard([&] { painter->setBackground(pattern); });

    QProcess command;
    command.setProcessEnvironment(environment());
    QElapsedTimer clock;
    // The clock starts before the launch, so the measured time includes start-up and can only
    // overstate the delay.
    clock.start();
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
        {QStringLiteral("--delay"), QStringLiteral("1.5"), QStringLiteral("-o"), file});
    QVERIFY(command.waitForStarted());
    QTest::qWait(500);
    QVERIFY(painter->setBackground(later));
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitCode(), 0);
    QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(contents(file), encode(later, 90));
}

// On X11 the one-shot command loads no library of Qt, at start or later: the dynamic loader
// names every file it loads.
void CommandLineTest::loadsNoQtForX11()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    QProcessEnvironment traced = environment();
    // LD_DEBUG=files makes the dynamic loader write a line to standard error for each library it
    // loads, including those opened later, which is why only the errors are searched.
    traced.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const Finished finished = run({QStringLiteral("-o"), file}, traced);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(contents(file), encode(pattern, 90));
    // The xcb and jpeg libraries must appear, proving the trace was active, while no Qt 6 library
    // may.
    QVERIFY(finished.errors.contains("file=libxcb.so"));
    QVERIFY(finished.errors.contains("file=libjpeg.so"));
    QVERIFY2(!finished.errors.contains("libQt6"), finished.errors.constData());
}

// Without arguments the program keeps running with a window of that title shown on the server, and
// prints nothing to standard output.
void CommandLineTest::noArgumentsOpensWindow()
{
    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QStringLiteral(VELKRAND_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    // Ends the program however the case ends, waiting up to 10 s for it to exit.
    const auto stop = qScopeGuard([&] {
        program.terminate();
        program.waitForFinished(10000);
    });
    // Retries for up to 20 s, since the window shows only once the program has started up.
    QTRY_VERIFY_WITH_TIMEOUT(painter->showsWindow("Velkrand 1.0"), 20000);
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// A nested server with two Xinerama screens and no RandR, as some remote and nested servers
// are: libxcb closes a connection that sends a request of an extension the server lacks, and
// the window's is Qt's. The window and the command, started as a user starts them, and the
// window's grab with its own platform, each save the first screen.
void CommandLineTest::serverWithoutRandr()
{
    // The case fails, rather than skips, when the nested server is not installed.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xephyr")).isEmpty(),
        "Xephyr is needed (scripts/deps test)");
    // The nested server draws its screens as windows on this host server.
    PrivateXServer host(QStringLiteral("1600x1000x24"));
    QVERIFY(host.isRunning());
    // Two screens, 800x600 and 640x480, joined by Xinerama into one root, with the RandR extension
    // switched off.
    PrivateXServer nested(QStringLiteral("Xephyr"), host.displayName(),
        {QStringLiteral("-screen"), QStringLiteral("800x600"), QStringLiteral("-screen"),
            QStringLiteral("640x480"), QStringLiteral("+xinerama"), QStringLiteral("-extension"),
            QStringLiteral("RANDR")});
    QVERIFY(nested.isRunning());
    RootPainter nestedPainter(nested.displayName());
    // 1440 by 600 spans the two screens side by side; the first screen is its left 800 by 600, cut
    // out as primary below.
    const QImage wide = patternImage(1440, 600);
    QVERIFY(nestedPainter.setBackground(wide));
    const QImage primary = wide.copy(0, 0, 800, 600);
    QProcessEnvironment session = environment();
    session.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(nested.displayName()));
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());

    {
        QProcess window;
        window.setProcessEnvironment(session);
        window.start(QStringLiteral(VELKRAND_EXECUTABLE), {});
        QVERIFY(window.waitForStarted());
        const auto stop = qScopeGuard([&] {
            window.terminate();
            window.waitForFinished(10000);
        });
        // Stops waiting when the window shows or when the program ends, so an early exit is
        // noticed at once rather than after 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            nestedPainter.showsWindow("Velkrand 1.0") || window.state() == QProcess::NotRunning,
            20000);
        // Qt ends the program as soon as its connection breaks: still running a moment later.
        window.waitForFinished(1500);
        // If the program has ended, its standard error becomes the failure message.
        QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());
    }

    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    // The one-shot command on the same server must save only the first screen, silently and with
    // code 0.
    const Finished finished = run({QStringLiteral("-o"), file}, session);
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(contents(file), encode(primary, 90));

    const QString copy = folder.filePath(QStringLiteral("grab.png"));
    // The separate grab helper uses Qt's own platform and reports the size it grabbed; its PNG is
    // converted to RGB32 before comparing, because QImage equality also compares formats.
    const QByteArray said = runDesktopGrab(QStringLiteral(DESKTOP_GRAB), copy, session);
    QVERIFY2(said.startsWith("grabbed 800x600 "), said.constData());
    QCOMPARE(QImage(copy).convertToFormat(QImage::Format_RGB32), primary);
}

void CommandLineTest::closedDescriptors_data()
{
    QTest::addColumn<QStringList>("arguments"); // none: the window
    QTest::addColumn<QString>("redirections"); // in the shell's words
    QTest::addColumn<QList<int>>("closed");
    // The 1.5 s delay keeps the one-shot process alive, holding the display, long enough for its
    // descriptors to be inspected.
    const QStringList shot {
        QStringLiteral("-d"), QStringLiteral("1.5"), QStringLiteral("-o"), QStringLiteral("FILE")};
    QTest::newRow("one-shot, standard input closed") << shot << "<&-" << QList<int> {0};
    QTest::newRow("one-shot, standard output closed") << shot << ">&-" << QList<int> {1};
    QTest::newRow("one-shot, standard error closed") << shot << "2>&-" << QList<int> {2};
    QTest::newRow("one-shot, all three closed") << shot << "<&- >&- 2>&-" << QList<int> {0, 1, 2};
    // No arguments opens the window, which runs until the guard stops it.
    QTest::newRow("window, all three closed")
        << QStringList() << "<&- >&- 2>&-" << QList<int> {0, 1, 2};
}

// A closed standard descriptor is filled with /dev/null before anything else is opened, so that
// neither the X connection nor a file takes its place.
void CommandLineTest::closedDescriptors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, redirections);
    QFETCH(QList<int>, closed);
    // A window shown before exposed the root, which the server cleared.
    QVERIFY(painter->setBackground(pattern));
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    QProcess command;
    // In the script, $0 is the executable passed after it and $@ the arguments that follow, so
    // exec runs it with the redirections applied to the program itself.
    command.setProcessEnvironment(environment());
    // The shell closes them and becomes the command, with the same process id.
    command.start(QStringLiteral("sh"),
        QStringList {QStringLiteral("-c"), "exec \"$0\" \"$@\" " + redirections,
            QStringLiteral(VELKRAND_EXECUTABLE)}
            + withFile(arguments, file));
    QVERIFY(command.waitForStarted());
    const auto stop = qScopeGuard([&] {
        command.terminate();
        command.waitForFinished(10000);
    });
    // This is the program's own id, because exec keeps the shell's process id.
    const qint64 pid = command.processId();
    // The display is open during the delay, and while the window shows.
    QTRY_VERIFY_WITH_TIMEOUT(holdsSocket(pid), 20000);
    // None of descriptors 0, 1 and 2 may be the X socket, and each one the shell closed must now
    // point at /dev/null.
    for (int fd = 0; fd < 3; ++fd) {
        const QByteArray target = openOn(pid, fd);
        QVERIFY2(!target.startsWith("socket:"), target.constData());
        if (closed.contains(fd))
            QCOMPARE(target, QByteArray("/dev/null"));
    }
    // The window case ends once the window shows, and the guard then terminates it.
    if (arguments.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(painter->showsWindow("Velkrand 1.0"), 20000);
        return;
    }
    // The one-shot case must still finish normally and save the pattern at the default quality.
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitCode(), 0);
    QCOMPARE(contents(file), encode(pattern, 90));
}

// With standard output closed, "-o -" has nowhere to write: a failure, not a success.
void CommandLineTest::closedStandardOutput()
{
    QProcess command;
    command.setProcessEnvironment(environment());
    // The shell closes descriptor 1 and execs the command with -o -, so every write to standard
    // output fails with EBADF.
    command.start(QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -o - >&-"),
            QStringLiteral(VELKRAND_EXECUTABLE)});
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    // Exit code 1, the code of a failed save, and a message quoting the system's text for EBADF.
    QCOMPARE(command.exitCode(), 1);
    QCOMPARE(command.readAllStandardError(),
        QByteArray("velkrand: Cannot write to standard output: Bad file descriptor.\n"));
}

void CommandLineTest::quietThroughQt_data()
{
    QTest::addColumn<QString>("runtime"); // the session's runtime folder; null: none
    QTest::addColumn<bool>("debugging"); // QT_LOGGING_RULES set
    // The four rows: no XDG_RUNTIME_DIR, one naming a folder that does not exist, one naming a
    // folder open to everyone, and none again with QT_LOGGING_RULES set.
    QTest::newRow("no runtime folder") << QString() << false;
    QTest::newRow("a missing runtime folder") << QStringLiteral("missing") << false;
    QTest::newRow("a runtime folder others may write") << QStringLiteral("open") << false;
    QTest::newRow("no runtime folder, Qt's messages asked for") << QString() << true;
}

// On a 16-bit screen the command grabs through Qt, which has words of its own when the session
// gives it no runtime folder, and would make one: the command still prints nothing on success
// unless Qt's messages are asked for, and makes nothing but its output.
void CommandLineTest::quietThroughQt()
{
    QFETCH(QString, runtime);
    QFETCH(bool, debugging);
    // A server of its own, so the 24-bit server shared by the other cases keeps its pattern and
    // depth.
    PrivateXServer deep(QStringLiteral("320x200x16"));
    QVERIFY(deep.isRunning());
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Where Qt would make its own runtime folder.
    const QString temporary = folder.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temporary));
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(deep.displayName()));
    // TMPDIR sends anything Qt creates in place of a runtime folder into the test's folder, where
    // the final check looks.
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    // Inherited values would decide the row, so both are cleared before the row sets its own.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!runtime.isNull()) {
        const QString path = folder.filePath(runtime);
        if (runtime == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(path));
            // 0x7777 in QFileDevice flags gives read, write and execute to owner, user, group and
            // others.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path);
    }
    if (debugging)
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    // Taken after the row's folders exist, so the final comparison sees only what the command
    // made.
    const QStringList before = entries(folder.path());

    const Finished finished = run({QStringLiteral("-o"), file}, environment);
    QCOMPARE(finished.exitCode, 0);
    if (debugging)
        QVERIFY2(finished.errors.contains("QStandardPaths"), finished.errors.constData());
    else
        QCOMPARE(finished.errors, QByteArray());
    // Only the size is checked; the picture from the 16-bit screen is not compared pixel by pixel.
    QCOMPARE(QImage(file).size(), QSize(320, 200));
    QStringList after = before;
    after << QStringLiteral("shot.jpg");
    after.sort();
    // The folder must gain exactly shot.jpg; after is sorted so that it lines up with the order of
    // the entries listing.
    QCOMPARE(entries(folder.path()), after);
    // Nothing may appear under TMPDIR, so Qt made no runtime folder of its own.
    QVERIFY(entries(temporary).isEmpty());
}

// QTEST_GUILESS_MAIN gives the test a QCoreApplication; it drives child processes and X clients
// and needs no GUI of its own.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
