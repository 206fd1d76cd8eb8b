// SPDX-License-Identifier: MIT
// The velkrand command with arguments, run as a real process on an X server of the test's own:
// what each command line writes, prints and returns, and that the window still comes without
// arguments.
#include "Files.h"
#include "ImageMount.h"
#include "Messages.h"
#include "Pictures.h"
#include "PrivateXServer.h"
#include "Processes.h"
#include "RootPainter.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <cstdint>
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
#include <vector>

// Runs the built velkrand binary as a child process against an X server the test starts itself,
// whose root window is painted with a known pattern. For each command line it checks what the
// command writes to standard output and standard error, its exit code, and the files it leaves
// behind. CommandLineTest owns one server and one RootPainter for the whole run, set up in
// initTestCase, and environment() points DISPLAY at that server; cases that need another screen
// start a server of their own. Each data-driven slot pairs with a _data table whose rows use
// placeholders such as FILE or DIR, which the test replaces with paths in a fresh QTemporaryDir.
// Saved pictures are compared byte for byte with encode() of the painted image, and the failure
// cases mount small, read-only or flagged file systems, skipping when they cannot. The helpers in
// the anonymous namespace run the command, read a process's descriptors and environment from
// /proc, and paste the clipboard through xclip.
extern char **environ;

using namespace velkrand::test;

namespace {

// Width, height and depth of the shared server's screen. The width and height match the 640×400
// pattern painted on it, so a grab of the whole screen is expected to equal the pattern.
const QString screenSize = QStringLiteral("640x400x24");
// Text the command puts after every command-line refusal. refusesCommandLine and refusesTerminal
// expect it together with exit code 2.
const QByteArray usageHint = " (see velkrand --help)\n";

// Result of one run of the command. exitCode stays -1 when the process timed out or did not exit
// normally, so a test comparing it with 0, 1 or 2 fails rather than passing on empty output.
struct Finished
{
    // -1 is never a real exit code here, because run only fills this field after a normal exit.
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Starts the built executable with the given arguments and environment and waits up to 30 s. On a
// timeout or an abnormal exit it returns the default Finished with both streams empty; otherwise
// it reads the exit code and both streams after the exit.
Finished run(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(VELKRAND_EXECUTABLE), arguments);
    Finished finished;
    // Checking exitStatus keeps a crash, whose exit code means nothing, from being taken as a
    // result.
    if (!command.waitForFinished(30000) || command.exitStatus() != QProcess::NormalExit)
        return finished;
    finished.exitCode = command.exitCode();
    finished.output = command.readAllStandardOutput();
    finished.errors = command.readAllStandardError();
    return finished;
}

// Replaces FILE wherever it occurs inside an argument, so joined forms are filled too. For
// example, with /t/shot.jpg, -oFILE becomes -o/t/shot.jpg and --output=FILE becomes
// --output=/t/shot.jpg.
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
    // readlink does not end the text with a NUL, so the length it returns bounds the QByteArray. A
    // target longer than 256 bytes is cut, which the prefix and /dev/null checks here can bear.
    char target[256];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // readlink returns -1 for a closed descriptor or a process that has gone, and both give the
    // empty result.
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// Whether process pid has a socket open: the X connection.
bool holdsSocket(qint64 pid)
{
    // Only descriptors 0 to 63 are looked at, so a socket at a higher number would go unseen.
    for (int fd = 0; fd < 64; ++fd) {
        if (openOn(pid, fd).startsWith("socket:"))
            return true;
    }
    return false;
}

// Every file and link under folder, as paths relative to it, sorted.
QStringList filesUnder(const QString &folder)
{
    QStringList found;
    // System and Hidden add dot files, sockets and links, broken ones included. Folders themselves
    // are not listed, only the files inside them, so an empty folder the command makes does not
    // change the listing.
    QDirIterator walk(folder, QDir::Files | QDir::System | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        found << QDir(folder).relativeFilePath(walk.next());
    // Sorted, so that two listings compare equal whatever order the walk took.
    found.sort();
    return found;
}

// The local time the command is given: 5 hours 45 minutes ahead of UTC, with no summer time, so
// that a name in UTC or in the machine's own zone shows.
const QByteArray commandZone = "XYZ-05:45";
// The same offset as a fixed Qt zone: 5 × 3600 + 45 × 60 = 20700 seconds east of UTC. A POSIX TZ
// string writes an offset east of UTC with a minus sign, which is why the two agree.
const QTimeZone commandZoneInQt(5 * 3600 + 45 * 60);

// The names format gives the seconds from since to now, in the command's zone.
QStringList namesSince(const QDateTime &since, const QString &format)
{
    QStringList names;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Steps one second at a time from one second before since to one second after now, so a name
    // stamped at either edge still matches. For example, since 12:00:00 and now 12:00:03 give the
    // six seconds from 11:59:59 to 12:00:04.
    for (QDateTime at = since.addSecs(-1); at <= now.addSecs(1); at = at.addSecs(1))
        names << at.toTimeZone(commandZoneInQt).toString(format);
    // A format with few or no time fields, such as '100%.jpg', gives the same name for every
    // second. Removing the duplicates keeps the existence check from counting one file several
    // times.
    names.removeDuplicates();
    return names;
}

// The command run with the system's links to its open files hidden (an empty folder over
// /proc/PID/fd, in a mount namespace of its own), as on a system whose files cannot be made
// unnamed first. Needs root.
QStringList withoutUnnamedFiles(const QString &empty, const QStringList &arguments)
{
    // Arguments for unshare. --mount gives sh a mount namespace of its own, $$ is that shell's
    // pid, and exec keeps the pid. The bind of the empty folder ($0) over /proc/PID/fd therefore
    // hides the command's own links, and "$@" holds the executable followed by its arguments.
    return QStringList {QStringLiteral("--mount"),
                        QStringLiteral("sh"),
                        QStringLiteral("-c"),
                        QStringLiteral("mount --bind \"$0\" /proc/$$/fd && exec \"$@\""),
                        empty,
                        QStringLiteral(VELKRAND_EXECUTABLE)}
    + arguments;
}

// The processes of the program under test that serve display's clipboard.
QList<qint64> servingClipboard(const QByteArray &display)
{
    QList<qint64> found;
    // Both sides are compared as canonical paths, so a link or a relative build path still matches
    // the resolved path that /proc/PID/exe gives.
    const QString program = QFileInfo(QStringLiteral(VELKRAND_EXECUTABLE)).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // Entries of /proc that are not numbers, such as self, fail the number check and are
        // skipped.
        const qint64 pid = entry.toLongLong(&number);
        if (!number
            || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != program)
            continue;
        // The environment the process started with, as NUL-separated entries. An entry equal to
        // DISPLAY=display ties the process to this test's server, since other velkrand processes
        // may be serving other displays.
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        // A process whose environ cannot be opened, such as one of another user, is left out.
        if (environment.open(QIODevice::ReadOnly)
            && environment.readAll().split('\0').contains("DISPLAY=" + display))
            found << pid;
    }
    return found;
}

// What xclip pastes from display's clipboard in the form type.
QByteArray paste(const QByteArray &display, const QString &type)
{
    QProcess xclip;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // xclip runs on the given display, whatever DISPLAY the test itself has.
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    xclip.setProcessEnvironment(environment);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 type, QStringLiteral("-o")});
    // A timeout or a nonzero exit of xclip gives an empty result, which the callers' comparisons
    // then reject.
    if (!xclip.waitForFinished(20000) || xclip.exitCode() != 0)
        return QByteArray();
    return xclip.readAllStandardOutput();
}

} // namespace

// Each private slot is a QtTest case, and a slot ending in _data fills the rows for the slot of
// the same name. The server, painter and pattern are members, so every case that does not start a
// server of its own sees the same screen.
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
    void namesTheFile_data();
    void namesTheFile();
    void madeNamesKeepEveryPicture_data();
    void madeNamesKeepEveryPicture();
    void madeNameFailures_data();
    void madeNameFailures();
    void desktopActionSavesAtOnce();
    void clipboard_data();
    void clipboard();
    void clipboardOnWayland_data();
    void clipboardOnWayland();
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
    QProcessEnvironment environment() const;

    // Built with the test object; initTestCase checks that it runs before any case uses it.
    PrivateXServer server {screenSize};
    // Created in initTestCase once the server runs. waitsForDelay and closedDescriptors repaint
    // the root through it, and both leave or put the pattern back.
    std::unique_ptr<RootPainter> painter;
    // The picture painted on the shared root. Saves of that screen are compared with
    // encode(pattern, quality).
    const QImage pattern = patternImage(640, 400);
};

// A failed check in initTestCase makes QtTest skip every case, so no case runs against a server
// that is down or a root without the pattern.
void CommandLineTest::initTestCase()
{
    QVERIFY(server.isRunning());
    painter = std::make_unique<RootPainter>(server.displayName());
    QVERIFY(painter->setBackground(pattern));
}

// Starts from the test's own environment, points DISPLAY at the shared server, and removes the
// variables that name a Wayland session or a Qt platform. Nothing from the session the test runs
// in then steers the command away from this server.
QProcessEnvironment CommandLineTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
    for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QLatin1String(name));
    return environment;
}

// The rows give the output and the quality in every form the parser takes: short, long, with =,
// and short options joined to their values. The first row gives no quality and expects 90, the
// default.
void CommandLineTest::savesScreen_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the target
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("oldFile"); // a file is there already, of mode 0640

    // With no -q the saved bytes must equal an encoding at quality 90.
    QTest::newRow("short output, default quality") << QStringList {"-o", "FILE"} << 90 << false;
    QTest::newRow("long options") << QStringList {"--output", "FILE", "--quality", "55"} << 55
                                  << false;
    QTest::newRow("long options with =")
        << QStringList {"--output=FILE", "--quality=100"} << 100 << false;
    // 10 is the lowest quality refusesCommandLine accepts as valid; 9 is refused there.
    QTest::newRow("short options joined, lowest quality")
        << QStringList {"-q10", "-oFILE"} << 10 << false;
    QTest::newRow("zero delay") << QStringList {"-d", "0", "-o", "FILE"} << 90 << false;
    QTest::newRow("old file replaced, mode kept")
        << QStringList {"-o", "FILE", "-q", "75"} << 75 << true;
}

// Each save is checked against two references: encode() and an independent cjpeg encoding.
void CommandLineTest::savesScreen()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, quality);
    QFETCH(bool, oldFile);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    // The old file is given mode 0640, so the row can check that the replacement keeps that mode
    // rather than taking a fresh default.
    if (oldFile) {
        QVERIFY(writeContents(file, oldJpegFile()));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    }

    const Finished finished = run(withFile(arguments, file), environment());
    // A successful save is silent on both streams and exits with 0.
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.output, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(contents(file), encode(pattern, quality));
    // The folder holds nothing but the target, so no temporary file or backup was left beside it.
    QCOMPARE(entries(folder.path()), QStringList {QStringLiteral("shot.jpg")});
    const QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // cjpeg encodes the same picture at the same quality in a scratch folder of its own. An empty
    // result means cjpeg could not run, and the message names the package to install.
    const QByteArray oracle = cjpeg(pattern, quality, scratch.path());
    QVERIFY2(!oracle.isEmpty(), "cjpeg (package libjpeg-turbo-progs) must be installed");
    // Together with the comparison above, this ties encode() and the command's file to the very
    // bytes cjpeg makes.
    QCOMPARE(contents(file), oracle);
    if (oldFile) {
        struct stat status = {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &status) == 0);
        // Only the permission bits are compared: 07777 masks out the file-type bits that st_mode
        // also carries.
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
    }
}

// Each row is a command line the parser must reject, with the text that follows "velkrand: " in
// the message. The rows mark the bounds: quality a whole number from 10 to 100, and delay a plain
// number of 0 or more, with nan and exponent notation refused.
void CommandLineTest::refusesCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("problem");

    QTest::newRow("unknown long option")
        << QStringList {"--bogus"} << QByteArray("unknown option \"--bogus\"");
    QTest::newRow("unknown short option")
        << QStringList {"-x", "-o", "FILE"} << QByteArray("unknown option \"-x\"");
    // A flag given a value with = is reported as an unknown option in its whole, = included.
    QTest::newRow("value for a flag")
        << QStringList {"--help=yes"} << QByteArray("unknown option \"--help=yes\"");
    QTest::newRow("quality 9") << QStringList {
        "-o", "FILE", "-q",
        "9"} << QByteArray("the quality must be a whole number from 10 to 100, not \"9\"");
    QTest::newRow("quality 101") << QStringList {
        "-o", "FILE", "--quality",
        "101"} << QByteArray("the quality must be a whole number from 10 to 100, not \"101\"");
    QTest::newRow("quality abc") << QStringList {
        "-o", "FILE", "-q",
        "abc"} << QByteArray("the quality must be a whole number from 10 to 100, not \"abc\"");
    // A decimal quality is refused even though a decimal delay such as 1.5 is accepted elsewhere.
    QTest::newRow("quality 50.5") << QStringList {
        "-o", "FILE", "-q",
        "50.5"} << QByteArray("the quality must be a whole number from 10 to 100, not \"50.5\"");
    QTest::newRow("negative delay")
        << QStringList {"-o", "FILE", "-d", "-1"}
        << QByteArray("the delay must be a number of seconds, 0 or more, not \"-1\"");
    QTest::newRow("delay abc") << QStringList {
        "-o", "FILE", "--delay",
        "abc"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"abc\"");
    QTest::newRow("delay nan") << QStringList {
        "-o", "FILE", "-d",
        "nan"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"nan\"");
    QTest::newRow("delay 1e3") << QStringList {
        "-o", "FILE", "-d",
        "1e3"} << QByteArray("the delay must be a number of seconds, 0 or more, not \"1e3\"");
    QTest::newRow("output with no file")
        << QStringList {"-o"} << QByteArray("the option --output (-o) needs a value");
    QTest::newRow("quality with no value") << QStringList {"-o", "FILE", "--quality"}
                                           << QByteArray("the option --quality (-q) needs a value");
    // An empty name has a message of its own, apart from a missing value.
    QTest::newRow("empty file name")
        << QStringList {"-o", ""} << QByteArray("the output file name is empty");
    QTest::newRow("stray argument") << QStringList {"-o", "FILE", "again.jpg"}
                                    << QByteArray("unexpected argument \"again.jpg\"");
    // A percent sign starts a time field, so 50%off.jpg holds the field %o.
    QTest::newRow("unknown time field") << QStringList {"-o", "50%off.jpg"}
                                        << QByteArray("the file name has an unknown field \"%o\": "
                                                      "write %% for a percent sign");
    // A lone % at the end of the name is reported as the field "%".
    QTest::newRow("percent sign at the end") << QStringList {"-o", "shot%"}
                                             << QByteArray("the file name has an unknown field "
                                                           "\"%\": write %% for a percent sign");
    // --print-path is refused with -o - and with the clipboard alone, since there is no path to
    // print.
    QTest::newRow("path printed into the picture")
        << QStringList {"-o", "-", "--print-path"}
        << QByteArray("--print-path needs a file, not standard output");
    QTest::newRow("path of the clipboard")
        << QStringList {"-c", "--print-path"}
        << QByteArray("--print-path needs a file: give --output with --clipboard");
    QTest::newRow("value for --print-path")
        << QStringList {"--print-path=yes"} << QByteArray("unknown option \"--print-path=yes\"");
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
    // The file FILE stands for already holds old content, so the test can see that a refusal
    // leaves it untouched.
    QVERIFY(writeContents(file, oldJpegFile()));
    QProcessEnvironment nowhere = environment();
    // DISPLAY names a display where no server runs. If the command connected before checking its
    // arguments, the message or the exit code would differ from the expected ones.
    nowhere.insert(QStringLiteral("DISPLAY"), freeDisplay());

    const Finished finished = run(withFile(arguments, file), nowhere);
    QCOMPARE(finished.errors, "velkrand: " + problem + usageHint);
    QCOMPARE(finished.output, QByteArray());
    // Exit code 2 marks a refusal of the command line, while 1 marks a failed save in the other
    // cases.
    QCOMPARE(finished.exitCode, 2);
    QCOMPARE(contents(file), oldJpegFile());
    QCOMPARE(entries(folder.path()), QStringList {QStringLiteral("shot.jpg")});
}

// What stands in the save's way, each on a file system of the test's own where it needs one.
enum Trouble : std::uint8_t {
    NoFolder,
    FullDisk, // a tmpfs too small for the picture
    ReadOnly, // a tmpfs mounted read-only
    Immutable, // chattr +i on the file
    AppendOnlyFile, // chattr +a on the file
    LongName, // a name of 256 bytes
    FewDescriptors, // prlimit --nofile=4
    SizeLimit, // prlimit --fsize below the picture's size
    SizeLimitInPlace, // the same, in a folder with chattr +a, where the file is written in place
    SizeLimitOnExfat, // the same on exFAT (through FUSE), which has no unnamed files
    QuotaUsedUp, // a btrfs quota with no room left
    QuotaWhileWriting, // a btrfs quota with room for half the picture
    QuotaInPlace, // the same, in a folder with chattr +a, where the file is written in place
};
// Registered so that a QTest column can hold a Trouble.
Q_DECLARE_METATYPE(Trouble)

void CommandLineTest::failedSaveKeepsOldFile_data()
{
    // The test branches on this value to choose what to mount, flag or limit.
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<bool>("oldFile"); // the user's file is there before
    // With it, QProcess points the command's standard output at the file and the command is given
    // "-o -".
    QTest::addColumn<bool>("toStandardOutput"); // "-o -", into the file
    QTest::addColumn<QByteArray>("message"); // %1 is the file

    // Shared by every size-limit row that writes to a named file.
    const QByteArray tooLarge = "Cannot write file %1: File too large";
    QTest::newRow("no such folder")
        << NoFolder << false << false
        << QByteArray("Cannot create file %1: No such file or directory");
    QTest::newRow("full disk") << FullDisk << true << false
                               << QByteArray("Cannot write file %1: No space left on device");
    QTest::newRow("read-only file system, new file")
        << ReadOnly << false << false << QByteArray("Cannot create file %1: Read-only file system");
    QTest::newRow("read-only file system, old file")
        << ReadOnly << true << false << QByteArray("Cannot create file %1: Read-only file system");
    QTest::newRow("immutable file") << Immutable << true << false
                                    << QByteArray("Cannot create file %1: Operation not permitted");
    QTest::newRow("append-only file")
        << AppendOnlyFile << true << false
        << QByteArray("Cannot create file %1: Operation not permitted");
    QTest::newRow("256-byte name")
        << LongName << false << false << QByteArray("Cannot create file %1: File name too long");
    QTest::newRow("four descriptors") << FewDescriptors << false << false
                                      << QByteArray("Cannot create file %1: Too many open files");
    // Past the limit on a file's size a write fails, where the signal would end the command.
    QTest::newRow("size limit, new file") << SizeLimit << false << false << tooLarge;
    QTest::newRow("size limit, old file") << SizeLimit << true << false << tooLarge;
    QTest::newRow("size limit, in place") << SizeLimitInPlace << true << false << tooLarge;
    // This message has no %1, so putting the path in changes nothing.
    QTest::newRow("size limit, standard output")
        << SizeLimit << false << true
        << QByteArray("Cannot write to standard output: File too large");
    // The exFAT rows use the same limit on a file system mounted through ImageMount's "exfat"
    // type.
    QTest::newRow("size limit on exFAT, new file")
        << SizeLimitOnExfat << false << false << tooLarge;
    QTest::newRow("size limit on exFAT, old file") << SizeLimitOnExfat << true << false << tooLarge;
    const QByteArray quota = "Cannot write file %1: Disk quota exceeded";
    // With no room at all, even creating the file fails, while the next two rows fail only at the
    // write.
    QTest::newRow("quota used up")
        << QuotaUsedUp << true << false << QByteArray("Cannot create file %1: Disk quota exceeded");
    // The kernel refuses the write itself, past the quota's room.
    QTest::newRow("quota reached while writing") << QuotaWhileWriting << true << false << quota;
    QTest::newRow("quota reached while writing, in place")
        << QuotaInPlace << true << false << quota;
}

// The command says why the system refused, as cp does, and leaves what was there: no new file,
// no temporary one, the old file whole.
void CommandLineTest::failedSaveKeepsOldFile()
{
    QFETCH(Trouble, trouble);
    QFETCH(bool, oldFile);
    QFETCH(bool, toStandardOutput);
    QFETCH(QByteArray, message);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Every trouble acts on the disk folder, either as a plain folder or as a mount point, and the
    // listings before and after are taken there.
    const QString disk = folder.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    QString file = disk + QStringLiteral("/shot.jpg");
    const bool quota
        = trouble == QuotaUsedUp || trouble == QuotaWhileWriting || trouble == QuotaInPlace;
    std::unique_ptr<ImageMount> mounted;
    // The guard below runs when the test returns, after a QSKIP or a failed check too, and
    // unmounts only if a mount happened. MNT_DETACH lets the unmount go ahead even while something
    // still uses the mount.
    std::function<void()> unmount; // set once something is mounted
    const auto unmounting = qScopeGuard([&] {
        if (unmount)
            unmount();
    });
    if (trouble == FullDisk) {
        // A 64 KiB tmpfs. The check further down confirms that the picture at quality 90 is
        // larger, so the write has to run out of space.
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=64k")
            != 0)
            QSKIP("mounting a small tmpfs needs root");
        unmount = [&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); };
    } else if (trouble != NoFolder && trouble != LongName && trouble != FewDescriptors
               && trouble != SizeLimit) {
        QString type = QStringLiteral("tmpfs");
        if (trouble == SizeLimitOnExfat)
            type = QStringLiteral("exfat");
        if (quota)
            type = QStringLiteral("btrfs");
        mounted
            = std::make_unique<ImageMount>(type, disk, folder.filePath(QStringLiteral("image")));
        if (!mounted->mounted)
            QSKIP(qPrintable(mounted->problem));
    }
    // The folder none is never made, so creating the file fails.
    if (trouble == NoFolder)
        file = disk + QStringLiteral("/none/shot.jpg");
    // A name of 256 'n' characters, one more than the 255 bytes Linux file systems allow in a
    // name.
    if (trouble == LongName)
        file = disk + QLatin1Char('/') + QString(256, QLatin1Char('n'));
    if (oldFile)
        QVERIFY(writeContents(file, oldJpegFile()));
    // If the picture fitted in 64 KiB, the save could succeed and the row would test nothing.
    if (trouble == FullDisk)
        QVERIFY(encode(pattern, 90).size() > qsizetype(64) * 1024);
    // Taken after the old file is written, so it includes that file, and before any flag, limit or
    // quota is set.
    const QStringList before = entries(disk);
    std::vector<QStringList> undo;
    // Declared after the unmount guard, so it runs first: flags are cleared while the file system
    // is still mounted. A file left immutable could not be removed with the temporary folder.
    const auto guard = qScopeGuard([&] {
        for (const QStringList &command : undo)
            runs(command.front(), command.mid(1));
    });
    // The size of the expected picture, from which the quota room and the file-size limit are both
    // derived.
    const qint64 picture = encode(pattern, 90).size();
    if (quota) {
        QVERIFY(runs("btrfs", {"quota", "enable", disk}));
        // -w waits for the rescan to finish, so the usage read next counts everything already on
        // the disk.
        QVERIFY(runs("btrfs", {"quota", "rescan", "-w", disk}));
        // What the folder's subvolume holds once written out, the old file included.
        QVERIFY(runs("sync", {"-f", disk}));
        QProcess show;
        show.start("btrfs", {"qgroup", "show", "--raw", "-r", disk});
        QVERIFY(show.waitForFinished() && show.exitCode() == 0);
        qint64 used = -1;
        // Reads the qgroup table. The line whose first field is 0/5 holds that qgroup, and with
        // --raw its second field is a plain byte count.
        for (const QByteArray &line : show.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 1 && fields[0] == "0/5")
                used = fields[1].toLongLong();
        }
        QVERIFY(used > 0);
        // QuotaUsedUp gets no room past what is already used. The write rows get half the picture:
        // a 100000-byte picture leaves 50000 bytes, so the write stops partway through.
        const qint64 room = trouble == QuotaUsedUp ? 0 : picture / 2;
        QVERIFY(runs("btrfs", {"qgroup", "limit", QString::number(used + room), disk}));
    }
    if (trouble == ReadOnly) {
        // Remounted read-only after the old file was written, so that file exists but cannot be
        // replaced.
        QVERIFY(runs("mount", {"-o", "remount,ro", disk}));
    } else if (trouble == Immutable || trouble == AppendOnlyFile || trouble == SizeLimitInPlace
               || trouble == QuotaInPlace) {
        // Immutable and append-only rows flag the file itself. The in-place rows flag the folder,
        // and each flag set is queued in undo for removal.
        const QString flagged
            = trouble == SizeLimitInPlace || trouble == QuotaInPlace ? disk : file;
        const QString flag = trouble == Immutable ? QStringLiteral("i") : QStringLiteral("a");
        QVERIFY2(runs("chattr", {'+' + flag, flagged}), "chattr");
        undo.push_back({"chattr", '-' + flag, flagged});
    }

    QStringList command {QStringLiteral(VELKRAND_EXECUTABLE), QStringLiteral("-o"),
                         toStandardOutput ? QStringLiteral("-") : file};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks need descriptors of their own (a pipe to test memory), and
    // report the command's objects as broken where they have none.
    if (trouble == FewDescriptors)
        QSKIP("the sanitizers need descriptors beyond the limit");
#endif
    // What the test inherited is closed first, so the command starts with its three.
    if (trouble == FewDescriptors)
        command
            = QStringList {"bash", "-c",
                           "for fd in /proc/$$/fd/*; do fd=${fd##*/}; ((fd > 2)) && eval \"exec "
                           "$fd>&-\"; done; exec prlimit --nofile=4 \"$@\"",
                           "bash"}
            + command;
    if (trouble == SizeLimit || trouble == SizeLimitInPlace || trouble == SizeLimitOnExfat)
        command = QStringList {"prlimit", QStringLiteral("--fsize=%1").arg(picture / 2)} + command;
    QProcess process;
    process.setProcessEnvironment(environment());
    // With "-o -" the command's standard output is this very file, so the size limit applies to
    // its writes there.
    if (toStandardOutput)
        process.setStandardOutputFile(file);
    process.start(command.front(), command.mid(1));
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // replace edits message in place, and then a period and a newline end it. The text must match
    // exactly what the command prints.
    QCOMPARE(process.readAllStandardError(),
             "velkrand: " + message.replace("%1", QFile::encodeName(file)) + ".\n");
    // Exit code 1 marks a failed save, apart from the 2 of a refused command line.
    QCOMPARE(process.exitCode(), 1);
    // For standard output, the file QProcess created is the one new entry expected.
    QStringList after = before;
    if (toStandardOutput) {
        // Nothing written that would stay cut at the limit.
        after << QStringLiteral("shot.jpg");
        QCOMPARE(contents(file), QByteArray());
    }
    // No temporary or partial file remains beside the old one.
    QCOMPARE(entries(disk), after);
    if (oldFile)
        QCOMPARE(contents(file), oldJpegFile());
}

// Each row gives the arguments, an optional user-dirs.dirs, the folders to make first, and the
// expected path as a QDateTime format.
void CommandLineTest::namesTheFile_data()
{
    // DIR stands for the test's folder, the user's home is DIR/home.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("userDirs"); // the user's user-dirs.dirs, ROOT for DIR; null: none
    QTest::addColumn<QStringList>("folders"); // made first, under DIR
    QTest::addColumn<QString>("expected"); // the file under DIR, as a QDateTime format

    // Builds a format in which the folder and the fixed text are quoted and only the date fields
    // are live. Names therefore read Screenshot_, then the date and the time with dashes, joined
    // by an underscore.
    const auto dated = [](const QString &folder) {
        return "'" + folder + "Screenshot_'yyyy-MM-dd_HH-mm-ss'.jpg'";
    };
    QTest::newRow("no output: ~/Pictures, made") << QStringList {"-q", "90"} << QByteArray()
                                                 << QStringList {"home"} << dated("home/Pictures/");
    // The pictures line is indented, uses $HOME and escaped quotes, and follows another entry. The
    // expected folder keeps the quotes.
    QTest::newRow("no output: the pictures folder under $HOME")
        << QStringList {"--delay", "0"}
        << QByteArray("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "  XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n")
        << QStringList {"home"} << dated("home/My \"Shots\"/");
    // With two pictures lines the later one counts. Its absolute path, with ROOT made the test
    // folder, is created along with its parents.
    QTest::newRow("no output: an absolute pictures folder, made with its parents")
        << QStringList {"-q", "90"}
        << QByteArray("XDG_PICTURES_DIR=\"$HOME/old\"\nXDG_PICTURES_DIR=\"ROOT/elsewhere/deep\"\n")
        << QStringList {"home"} << dated("elsewhere/deep/");
    // An unquoted value is not taken, so the default ~/Pictures under HOME is used.
    QTest::newRow("no output: a line not understood")
        << QStringList {"-q", "90"} << QByteArray("XDG_PICTURES_DIR=$HOME/unquoted\n")
        << QStringList {"home"} << dated("home/Pictures/");
    QTest::newRow("an existing folder")
        << QStringList {"-o", "DIR/out"} << QByteArray() << QStringList {"out"} << dated("out/");
    QTest::newRow("a folder by its slash") << QStringList {"--output=DIR/out/"} << QByteArray()
                                           << QStringList {"out"} << dated("out/");
    // link->out makes link a symbolic link to out. The file is expected under link/, the path as
    // it was given.
    QTest::newRow("a link to a folder") << QStringList {"-o", "DIR/link"} << QByteArray()
                                        << QStringList {"out", "link->out"} << dated("link/");
    QTest::newRow("time fields") << QStringList {"-o", "DIR/shot-%Y%m%d-%H%M%S.jpg"} << QByteArray()
                                 << QStringList() << QStringLiteral("'shot-'yyyyMMdd-HHmmss'.jpg'");
    // YEAR in the folders list becomes the current year in the command's zone, so %Y/ names a
    // folder that exists.
    QTest::newRow("time fields naming a folder")
        << QStringList {"-o", "DIR/%Y/"} << QByteArray() << QStringList {"YEAR"}
        << QStringLiteral("yyyy'/Screenshot_'yyyy-MM-dd_HH-mm-ss'.jpg'");
    // %% is one literal percent sign, and the name has no other fields.
    QTest::newRow("a percent sign, no time fields")
        << QStringList {"-o", "DIR/100%%.jpg"} << QByteArray() << QStringList()
        << QStringLiteral("'100%.jpg'");
}

// Where the picture goes, under which name, in local time, and the path printed only when asked.
void CommandLineTest::namesTheFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, userDirs);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString home = folder.filePath(QStringLiteral("home"));
    // Taken before any run, so namesSince covers every second either run could stamp.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (QString made : folders) {
        // The year is taken in the command's zone, as %Y would give it there.
        made.replace(QStringLiteral("YEAR"), start.toTimeZone(commandZoneInQt).toString("yyyy"));
        // An entry A->B makes A a symbolic link whose target is B, relative as written.
        if (made.contains(QStringLiteral("->"))) {
            const QStringList ends = made.split(QStringLiteral("->"));
            QVERIFY(QFile::link(ends[1], folder.filePath(ends[0])));
        } else {
            QVERIFY(QDir().mkpath(folder.filePath(made)));
        }
    }
    // A null userDirs means no user-dirs.dirs at all. ROOT in its text becomes the test folder.
    if (!userDirs.isNull()) {
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
        QVERIFY(
            writeContents(home + QStringLiteral("/.config/user-dirs.dirs"),
                          QByteArray(userDirs).replace("ROOT", QFile::encodeName(folder.path()))));
    }
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("HOME"), home);
    // With XDG_CONFIG_HOME unset, the default $HOME/.config of the XDG base directory rules is
    // where the file is looked for.
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(commandZone));
    const QStringList before = filesUnder(folder.path());

    // Each name is checked twice, first silent and then with --print-path. The picture is removed
    // between the runs, so the second run can take the same name.
    for (const bool printing : {false, true}) {
        QStringList asked = arguments;
        for (QString &argument : asked)
            argument.replace(QStringLiteral("DIR"), folder.path());
        if (printing)
            asked << QStringLiteral("--print-path");
        const Finished finished = run(asked, environment);
        QCOMPARE(finished.errors, QByteArray());
        QCOMPARE(finished.exitCode, 0);
        // Exactly one new file appears. Folders the command made are not counted by filesUnder.
        QCOMPARE(filesUnder(folder.path()).size(), before.size() + 1);
        QStringList saved;
        // Each name the format gives for the seconds of the test is tried, and exactly one of them
        // must exist.
        for (const QString &name : namesSince(start, expected)) {
            if (QFileInfo::exists(folder.filePath(name)))
                saved << folder.filePath(name);
        }
        QVERIFY2(saved.size() == 1, qPrintable(filesUnder(folder.path()).join(' ')));
        QCOMPARE(contents(saved[0]), encode(pattern, 90));
        // The printed path is the saved file's path as the test built it, under link/ where given,
        // followed by a newline.
        QCOMPARE(finished.output, printing ? QFile::encodeName(saved[0]) + "\n" : QByteArray());
        QVERIFY(QFile::remove(saved[0]));
    }
    QStringList after = filesUnder(folder.path());
    // With both pictures removed, the file listing matches the start.
    QCOMPARE(after, before);
}

// The second row takes the descriptor links away, so the command cannot use them.
void CommandLineTest::madeNamesKeepEveryPicture_data()
{
    QTest::addColumn<bool>("unnamedFiles"); // the file is complete before it has a name
    QTest::newRow("files made unnamed first") << true;
    QTest::newRow("files named while written") << false;
}

// Commands at once into one folder, and names already taken by a file and by a link to nowhere:
// every command keeps its picture under a name of its own, and nothing there is touched.
void CommandLineTest::madeNamesKeepEveryPicture()
{
    QFETCH(bool, unnamedFiles);
    // The bind mount inside unshare needs root, so that row is skipped otherwise.
    if (!unnamedFiles && ::geteuid() != 0)
        QSKIP("hiding a process's links to its files needs root");
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString empty = folder.filePath(QStringLiteral("empty"));
    const QString out = folder.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(empty));
    QVERIFY(QDir().mkdir(out));
    // The century stays the same while the test runs, so every command wants the same name.
    const QString taken = out + QStringLiteral("/shot-20.jpg");
    QVERIFY(writeContents(taken, oldJpegFile()));
    // shot-20-2.jpg is a link whose target does not exist, so that name counts as taken though
    // nothing is behind it.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("nowhere")),
                        out + QStringLiteral("/shot-20-2.jpg")));

    std::vector<std::unique_ptr<QProcess>> commands;
    // Four commands ask for the same name through %C, and two give the folder alone. All six start
    // before any is waited for, so they race for the names.
    for (int i = 0; i < 6; ++i) {
        const QStringList arguments {QStringLiteral("--print-path"), QStringLiteral("-o"),
                                     i < 4 ? out + QStringLiteral("/shot-%C.jpg")
                                           : out + QStringLiteral("/")};
        auto &command = commands.emplace_back(std::make_unique<QProcess>());
        command->setProcessEnvironment(environment());
        if (unnamedFiles)
            command->start(QStringLiteral(VELKRAND_EXECUTABLE), arguments);
        else
            command->start(QStringLiteral("unshare"), withoutUnnamedFiles(empty, arguments));
    }
    QStringList printed;
    for (const auto &command : commands) {
        QVERIFY(command->waitForFinished(30000));
        QCOMPARE(command->readAllStandardError(), QByteArray());
        QCOMPARE(command->exitCode(), 0);
        // chopped(1) drops the newline that ends each printed path.
        printed << QFile::decodeName(command->readAllStandardOutput().chopped(1));
    }
    printed.sort();
    // removeDuplicates returns how many it removed, so 0 means no two commands reported the same
    // path.
    QCOMPARE(printed.removeDuplicates(), 0);
    QStringList numbered;
    // The four %C commands must have taken the numbers 3 to 6, since 1 (the plain name, taken by a
    // file) and 2 (the link) are occupied.
    for (const char *name : {"shot-20-3.jpg", "shot-20-4.jpg", "shot-20-5.jpg", "shot-20-6.jpg"})
        numbered << out + '/' + QLatin1String(name);
    QCOMPARE(printed.filter(QStringLiteral("/shot-20")), numbered);
    const QStringList dated = printed.filter(QStringLiteral("/Screenshot_"));
    QCOMPARE(dated.size(), 2);
    for (const QString &path : printed)
        QCOMPARE(contents(path), encode(pattern, 90));
    QCOMPARE(contents(taken), oldJpegFile());
    // Following the link would have created the file nowhere, which must still not exist.
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("nowhere"))));
    // Two entries were there before and six pictures were added, so nothing else, such as a
    // temporary file, remains.
    QCOMPARE(entries(out).size(), 2 + 6);
}

// Each row gives the arguments, the setup, whether the descriptor links stay visible, and the
// expected message as a regular expression.
void CommandLineTest::madeNameFailures_data()
{
    QTest::addColumn<QStringList>("arguments"); // DIR stands for the test's folder
    QTest::addColumn<QString>("setUp"); // "pictures file", "full disk"
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<QString>("message"); // a regular expression, DIR for the folder

    // home/Pictures exists as a plain file, so making the default folder fails with File exists.
    QTest::newRow("the pictures folder is a file")
        << QStringList {"-q", "80"} << "pictures file" << true
        << "velkrand: Cannot create folder DIR/home/Pictures: File exists\\.\n";
    // A trailing slash names a folder. As none is missing, the file cannot be created, and the
    // message shows the name the command made.
    QTest::newRow("a folder by its slash that is missing")
        << QStringList {"-o", "DIR/none/"} << QString() << true
        << "velkrand: Cannot create file DIR/none/Screenshot_[-_0-9]+\\.jpg: No such file or "
           "directory\\.\n";
    // An 8 KiB tmpfs on DIR/disk. The folder form makes a dated name there, which the expression
    // matches with [-_0-9]+.
    QTest::newRow("full disk") << QStringList {"-o", "DIR/disk"} << "full disk" << true
                               << "velkrand: Cannot write file DIR/disk/Screenshot_[-_0-9]+\\.jpg: "
                                  "No space left on device\\.\n";
    // The same full disk with a fixed name, run with the descriptor links hidden.
    QTest::newRow("full disk, named while written")
        << QStringList {"-o", "DIR/disk/shot-%C.jpg"} << "full disk" << false
        << "velkrand: Cannot write file DIR/disk/shot-20\\.jpg: No space left on device\\.\n";
}

// A made name that cannot be saved is a message, and leaves nothing behind.
void CommandLineTest::madeNameFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setUp);
    QFETCH(bool, unnamedFiles);
    QFETCH(QString, message);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString disk = folder.filePath(QStringLiteral("disk"));
    const QString empty = folder.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkdir(home));
    // Bound over /proc/PID/fd for the rows run through unshare.
    QVERIFY(QDir().mkdir(empty));
    std::function<void()> unmount; // set once something is mounted
    if (setUp == QLatin1String("pictures file"))
        QVERIFY(writeContents(home + QStringLiteral("/Pictures"), "not a folder"));
    if (setUp == QLatin1String("full disk")) {
        QVERIFY(QDir().mkdir(disk));
        // An 8 KiB tmpfs for the full-disk rows; mounting it needs root, and the case is skipped
        // without.
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=8k")
            != 0)
            QSKIP("mounting a small tmpfs needs root");
        unmount = [&] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); };
    }
    // Unmounts on every way out of the test, a failed check included, and only when a mount was
    // made.
    const auto guard = qScopeGuard([&] {
        if (unmount)
            unmount();
    });
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("HOME"), home);
    // Taken after the setup, so the Pictures file made for the first row is part of the expected
    // listing.
    const QStringList before = filesUnder(folder.path());

    QStringList asked = arguments;
    for (QString &argument : asked)
        argument.replace(QStringLiteral("DIR"), folder.path());
    QProcess command;
    command.setProcessEnvironment(environment);
    if (unnamedFiles)
        command.start(QStringLiteral(VELKRAND_EXECUTABLE), asked);
    else
        command.start(QStringLiteral("unshare"), withoutUnnamedFiles(empty, asked));
    QVERIFY(command.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(command.readAllStandardError());
    // The expected message is anchored at both ends. DIR is replaced by the escaped folder path,
    // so any special characters in the path match literally.
    QVERIFY2(
        QRegularExpression('^'
                           + QString(message).replace(QStringLiteral("DIR"),
                                                      QRegularExpression::escape(folder.path()))
                           + '$')
            .match(errors)
            .hasMatch(),
        qPrintable(errors));
    QCOMPARE(command.exitCode(), 1);
    QCOMPARE(command.readAllStandardOutput(), QByteArray());
    // No file is left anywhere under the test folder: no partial picture and no temporary one.
    QCOMPARE(filesUnder(folder.path()), before);
}

// The desktop entry's action "Take Screenshot Now" starts the installed program with options
// that save into the pictures folder at once; run here with the built program in its place.
void CommandLineTest::desktopActionSavesAtOnce()
{
    QFile entry(QStringLiteral(DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QString group;
    QMap<QString, QString> action;
    QStringList actions;
    // A minimal reader of desktop entries. A line starting with [ sets the current group, Actions=
    // is read in the main group, and key=value lines in the action's group are kept with
    // everything after the first =.
    for (const QString &line : QString::fromUtf8(entry.readAll()).split('\n')) {
        if (line.startsWith('['))
            group = line;
        else if (group == QLatin1String("[Desktop Entry]") && line.startsWith("Actions="))
            actions = line.mid(8).split(';', Qt::SkipEmptyParts);
        else if (group == QLatin1String("[Desktop Action take-screenshot-now]")
                 && line.contains('='))
            action.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    // Exactly one action, take-screenshot-now, is listed.
    QCOMPARE(actions, QStringList {QStringLiteral("take-screenshot-now")});
    QCOMPARE(action.value(QStringLiteral("Name")), QStringLiteral("Take Screenshot Now"));
    // Exec is split on spaces. Its first word must be a path ending in /velkrand, and the words
    // after it are passed to the built program.
    QStringList command = action.value(QStringLiteral("Exec")).split(' ', Qt::SkipEmptyParts);
    QVERIFY2(command.size() > 1, "the action starts the program with options");
    QVERIFY2(command[0].endsWith(QLatin1String("/velkrand")), qPrintable(command[0]));

    const QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QElapsedTimer clock;
    clock.start();
    const Finished finished = run(command.mid(1), environment);
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    // The options must add no delay: the whole run takes under 3 s.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // A fresh HOME holds nothing before the run, so the one file found is the picture, under
    // Pictures.
    const QStringList saved = filesUnder(home.path());
    QCOMPARE(saved.size(), 1);
    QVERIFY2(QRegularExpression("^Pictures/Screenshot_[-_0-9]+\\.jpg$").match(saved[0]).hasMatch(),
             qPrintable(saved[0]));
    QCOMPARE(contents(home.filePath(saved[0])), encode(pattern, 90));
}

void CommandLineTest::clipboard_data()
{
    // FILE is replaced through withFile, as in savesScreen.
    QTest::addColumn<QStringList>("arguments"); // FILE stands for a file in the test's folder
    QTest::addColumn<bool>("noise"); // a screen that compresses badly: both forms in pieces
    QTest::addColumn<int>("quality");
    QTest::newRow("alone") << QStringList {"-c"} << false << 90;
    QTest::newRow("alone, large forms") << QStringList {"--clipboard"} << true << 90;
    // Quality 70, given with -q, applies to the JPEG offered on the clipboard and to the file.
    QTest::newRow("with a file, large forms")
        << QStringList {"-c", "-q", "70", "-o", "FILE"} << true << 70;
}

// The command returns at once, leaving a process of its own that holds the clipboard: xclip
// pastes the screen as PNG and the JPEG's very bytes, until another program takes the clipboard,
// and then nothing of it is left.
void CommandLineTest::clipboard()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, noise);
    QFETCH(int, quality);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty(),
             "xclip is needed (scripts/deps test)");
    // A server of this case's own, so the clipboard owner it leaves and ends belongs to no other
    // case.
    PrivateXServer own(screenSize);
    QVERIFY(own.isRunning());
    RootPainter ownPainter(own.displayName());
    // The noise rows paint a picture that compresses badly, so both forms on the clipboard are
    // large, as the data comment notes.
    const QImage screen = noise ? noiseImage(640, 400) : pattern;
    QVERIFY(ownPainter.setBackground(screen));
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    QProcessEnvironment environment = this->environment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(own.displayName()));
    // However the test ends, every velkrand process serving this display is sent SIGTERM.
    const auto stopServing = qScopeGuard([&] {
        for (const qint64 pid : servingClipboard(own.displayName()))
            ::kill(pid_t(pid), SIGTERM);
    });

    // Through a pipe, which ends only once every process that holds its end is done with it.
    QProcess command;
    command.setProcessEnvironment(environment);
    command.setWorkingDirectory(folder.path());
    // pipefail makes bash exit with the command's status rather than cat's. The process left
    // holding the clipboard must let go of the pipe, or waitForFinished would time out.
    command.start(QStringLiteral("bash"),
                  QStringList {QStringLiteral("-c"),
                               QStringLiteral("set -o pipefail; \"$0\" \"$@\" | cat"),
                               QStringLiteral(VELKRAND_EXECUTABLE)}
                      + withFile(arguments, file));
    QVERIFY(command.waitForFinished(20000));
    QCOMPARE(command.readAllStandardError(), QByteArray());
    QCOMPARE(command.readAllStandardOutput(), QByteArray());
    QCOMPARE(command.exitCode(), 0);
    // Exactly one process stays behind to serve the clipboard.
    QCOMPARE(servingClipboard(own.displayName()).size(), 1);

    // TARGETS lists the forms the owner offers, one per line.
    const QList<QByteArray> types = paste(own.displayName(), QStringLiteral("TARGETS")).split('\n');
    QVERIFY2(types.contains("image/png") && types.contains("image/jpeg"),
             types.join(' ').constData());
    const QImage pasted
        = QImage::fromData(paste(own.displayName(), QStringLiteral("image/png")), "PNG");
    // Both images are converted to RGB32 before comparing, so only the pixels count, not the
    // format PNG decodes into.
    QCOMPARE(pasted.convertToFormat(QImage::Format_RGB32),
             screen.convertToFormat(QImage::Format_RGB32));
    const QByteArray jpeg = paste(own.displayName(), QStringLiteral("image/jpeg"));
    // The JPEG offered is exactly encode(screen, quality).
    QCOMPARE(jpeg, encode(screen, quality));
    // -c alone writes no file, so the working folder, set to the test folder, stays empty.
    const bool withFile = arguments.contains(QStringLiteral("FILE"));
    QCOMPARE(entries(folder.path()),
             withFile ? QStringList {QStringLiteral("shot.jpg")} : QStringList());
    if (withFile)
        QCOMPARE(contents(file), jpeg);

    // Another program takes the clipboard (xclip, for one paste).
    QProcess taking;
    taking.setProcessEnvironment(environment);
    // xclip -i -l 1 takes the clipboard with the text and serves one paste. Its streams go to
    // /dev/null, so the xclip left serving does not hold QProcess's pipes open.
    taking.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("echo text | xclip -selection clipboard -i -l 1 >/dev/null 2>&1")});
    QVERIFY(taking.waitForFinished(20000));
    // Losing the clipboard must end the velkrand process within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(servingClipboard(own.displayName()).isEmpty(), 10000);
    // The one paste that xclip allows reads back its text.
    QCOMPARE(paste(own.displayName(), QStringLiteral("UTF8_STRING")), QByteArray("text\n"));
    // The file the command saved stays after the clipboard process ends.
    QCOMPARE(entries(folder.path()),
             withFile ? QStringList {QStringLiteral("shot.jpg")} : QStringList());
}

void CommandLineTest::clipboardOnWayland_data()
{
    QTest::addColumn<bool>("runtimeFolder"); // XDG_RUNTIME_DIR set, to a folder with no socket
    QTest::addColumn<QByteArray>("problem");
    // The hint is taken from velkrand::messages, so the expected text follows whatever the program
    // says there.
    const QByteArray hint = velkrand::messages::outsideSessionHint;
    QTest::newRow("no compositor")
        << true << "cannot reach the Wayland compositor \"wayland-none\". " + hint;
    QTest::newRow("no runtime folder")
        << false
        << "cannot reach the Wayland compositor: WAYLAND_DISPLAY is \"wayland-none\" but "
           "XDG_RUNTIME_DIR, where its socket is, is not set. "
            + hint;
}

// Where the Wayland compositor the session names cannot be reached, the command says why it
// cannot set the clipboard before it takes anything, and saves nothing. (A compositor without
// data control is GNOME's, tested on mutter.)
void CommandLineTest::clipboardOnWayland()
{
    QFETCH(bool, runtimeFolder);
    QFETCH(QByteArray, problem);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    const QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment wayland = environment();
    wayland.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // XDG_RUNTIME_DIR is removed first and set again only for the rows that want the empty
    // temporary folder.
    wayland.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeFolder)
        wayland.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // wayland-none is a name no socket answers to, either in the empty runtime folder or anywhere
    // else.
    wayland.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-none"));
    // -c comes with -o, so the file must not be made either.
    const Finished finished = run({QStringLiteral("-c"), QStringLiteral("-o"), file}, wayland);
    QCOMPARE(finished.errors,
             "velkrand: Cannot put the picture on the clipboard: " + problem + ".\n");
    QCOMPARE(finished.exitCode, 1);
    // The output folder stays empty: no picture was saved.
    QVERIFY(entries(folder.path()).isEmpty());
}

// Both the long and the short form of each option are checked.
void CommandLineTest::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("--help") << "--help" << QByteArray("Usage: velkrand ");
    QTest::newRow("-h") << "-h" << QByteArray("Usage: velkrand ");
    // The version text must be exactly this, with nothing after the newline.
    QTest::newRow("--version") << "--version" << QByteArray("velkrand 1.0\n");
    QTest::newRow("-v") << "-v" << QByteArray("velkrand 1.0\n");
}

void CommandLineTest::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, starts);
    QProcessEnvironment nowhere = environment();
    // With no DISPLAY at all, help and version must still work, needing no server.
    nowhere.remove(QStringLiteral("DISPLAY"));
    const Finished finished = run({option}, nowhere);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.errors, QByteArray());
    QVERIFY2(finished.output.startsWith(starts), finished.output.constData());
    // For version output the whole text must match; for help, only its start.
    if (starts.startsWith("velkrand"))
        QCOMPARE(finished.output, starts);
}

// "-o -" writes the JPEG to standard output, read here through QProcess's pipe at the quality
// asked for.
void CommandLineTest::standardOutput()
{
    const Finished finished = run(
        {QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-q"), QStringLiteral("80")},
        environment());
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(finished.output, encode(pattern, 80));
}

// Spawns the command with its standard output on a pseudo-terminal and checks that it refuses with
// exit code 2.
void CommandLineTest::refusesTerminal()
{
    int master = -1;
    int terminal = -1;
    // master is the side the test reads; terminal is the side given to the child as its standard
    // output.
    QVERIFY(::openpty(&master, &terminal, nullptr, nullptr, nullptr) == 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        ::close(terminal);
    });
    int errors[2];
    QVERIFY(::pipe(errors) == 0);
    // Standard output becomes the terminal and standard error the pipe's write end. The read end
    // is closed in the child, so the child holds no copy that would keep the pipe open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    const QByteArray display = "DISPLAY=" + server.displayName();
    char *arguments[] = {const_cast<char *>(VELKRAND_EXECUTABLE), const_cast<char *>("-o"),
                         const_cast<char *>("-"), nullptr};
    // The child gets DISPLAY and nothing else, so nothing in the test's own environment affects
    // the refusal.
    char *environmentOfChild[] = {const_cast<char *>(display.constData()), nullptr};
    pid_t child = 0;
    // posix_spawn returns 0 on success and an error number otherwise, so spawned is compared with
    // 0.
    const int spawned = posix_spawn(&child, VELKRAND_EXECUTABLE, &actions, nullptr, arguments,
                                    environmentOfChild);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    QCOMPARE(spawned, 0);
    // Read until end of file, which comes once both the child and the parent have closed the
    // pipe's write end.
    QByteArray message;
    char buffer[512];
    for (ssize_t length; (length = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, length);
    ::close(errors[0]);
    int status = 0;
    // Waiting collects the child's status, so it leaves no zombie.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 2);
    QCOMPARE(message,
             "velkrand: standard output is a terminal: redirect it, or give a file name"
                 + usageHint);
    // Nothing reached the terminal.
    pollfd ready {master, POLLIN, 0};
    // A poll of the master with a zero timeout returns 0 when no byte is waiting.
    QCOMPARE(::poll(&ready, 1, 0), 0);
}

// Checks that the command grabs only once the delay has passed.
void CommandLineTest::waitsForDelay()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("later.jpg"));
    // The pattern flipped left to right, so a grab taken before the change would not match it.
    const QImage later = pattern.mirrored(true, false);
    // However the test ends, the shared root gets the pattern back for later cases.
    const auto restore = qScopeGuard([&] { painter->setBackground(pattern); });

    QProcess command;
    command.setProcessEnvironment(environment());
    QElapsedTimer clock;
    clock.start();
    command.start(QStringLiteral(VELKRAND_EXECUTABLE),
                  {QStringLiteral("--delay"), QStringLiteral("1.5"), QStringLiteral("-o"), file});
    QVERIFY(command.waitForStarted());
    // The background changes 0.5 s in, well inside the 1.5 s delay, so only a grab taken after the
    // delay sees the flipped picture.
    QTest::qWait(500);
    QVERIFY(painter->setBackground(later));
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitCode(), 0);
    // The run takes at least the 1.5 s asked for.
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
    // LD_DEBUG=files makes the glibc loader report each library it loads on standard error, as
    // file= followed by the name.
    traced.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const Finished finished = run({QStringLiteral("-o"), file}, traced);
    QCOMPARE(finished.exitCode, 0);
    QCOMPARE(contents(file), encode(pattern, 90));
    // Seeing libxcb and libjpeg in the report shows the trace worked, so the absence of libQt6
    // below means something.
    QVERIFY(finished.errors.contains("file=libxcb.so"));
    QVERIFY(finished.errors.contains("file=libjpeg.so"));
    // On failure the whole loader report is shown.
    QVERIFY2(!finished.errors.contains("libQt6"), finished.errors.constData());
}

// Starts the program with no arguments and checks that its window shows on the shared server.
void CommandLineTest::noArgumentsOpensWindow()
{
    QProcess program;
    program.setProcessEnvironment(environment());
    program.start(QStringLiteral(VELKRAND_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    // The window does not exit on its own, so the guard terminates it and waits up to 10 s.
    const auto stop = qScopeGuard([&] {
        program.terminate();
        program.waitForFinished(10000);
    });
    // Waits up to 20 s for a window titled Velkrand 1.0 on the shared server.
    QTRY_VERIFY_WITH_TIMEOUT(painter->showsWindow("Velkrand 1.0"), 20000);
    QCOMPARE(program.state(), QProcess::Running);
    // The window writes nothing to standard output.
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// A nested server with two Xinerama screens and no RandR, as some remote and nested servers
// are: libxcb closes a connection that sends a request of an extension the server lacks, and
// the window's is Qt's. The window and the command, started as a user starts them, and the
// window's grab with its own platform, each save the first screen.
void CommandLineTest::serverWithoutRandr()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xephyr")).isEmpty(),
             "Xephyr is needed (scripts/deps test)");
    // The host server only gives Xephyr somewhere to show.
    PrivateXServer host(QStringLiteral("1600x1000x24"));
    QVERIFY(host.isRunning());
    // Two screens, 800×600 and 640×480, joined by Xinerama, with the RANDR extension turned off.
    PrivateXServer nested(QStringLiteral("Xephyr"), host.displayName(),
                          {QStringLiteral("-screen"), QStringLiteral("800x600"),
                           QStringLiteral("-screen"), QStringLiteral("640x480"),
                           QStringLiteral("+xinerama"), QStringLiteral("-extension"),
                           QStringLiteral("RANDR")});
    QVERIFY(nested.isRunning());
    RootPainter nestedPainter(nested.displayName());
    // 1440 is 800 plus 640 and 600 is the larger screen's height, so the pattern spans both
    // screens.
    const QImage wide = patternImage(1440, 600);
    QVERIFY(nestedPainter.setBackground(wide));
    // The part on the first screen, which every way of grabbing must save.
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
        // The wait stops as soon as the window shows or the program has died, so a crash is seen
        // at once rather than after 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(nestedPainter.showsWindow("Velkrand 1.0")
                                     || window.state() == QProcess::NotRunning,
                                 20000);
        // Qt ends the program as soon as its connection breaks: still running a moment later.
        window.waitForFinished(1500);
        // On failure, the program's error output is shown.
        QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().constData());
    }

    const QString file = folder.filePath(QStringLiteral("shot.jpg"));
    // The command is run on the same nested server as the window, with the same session
    // environment.
    const Finished finished = run({QStringLiteral("-o"), file}, session);
    QCOMPARE(finished.errors, QByteArray());
    QCOMPARE(finished.exitCode, 0);
    // The command saves the first screen only, at the default quality of 90.
    QCOMPARE(contents(file), encode(primary, 90));

    const QString copy = folder.filePath(QStringLiteral("grab.png"));
    const QByteArray said = runDesktopGrab(QStringLiteral(DESKTOP_GRAB), copy, session);
    // The grab reports the 800×600 size of the first screen.
    QVERIFY2(said.startsWith("grabbed 800x600 "), said.constData());
    QCOMPARE(QImage(copy).convertToFormat(QImage::Format_RGB32), primary);
}

void CommandLineTest::closedDescriptors_data()
{
    QTest::addColumn<QStringList>("arguments"); // none: the window
    QTest::addColumn<QString>("redirections"); // in the shell's words
    QTest::addColumn<QList<int>>("closed");
    // A delay of 1.5 s keeps the one-shot process alive long enough to be inspected in /proc.
    const QStringList shot {QStringLiteral("-d"), QStringLiteral("1.5"), QStringLiteral("-o"),
                            QStringLiteral("FILE")};
    QTest::newRow("one-shot, standard input closed") << shot << "<&-" << QList<int> {0};
    QTest::newRow("one-shot, standard output closed") << shot << ">&-" << QList<int> {1};
    QTest::newRow("one-shot, standard error closed") << shot << "2>&-" << QList<int> {2};
    QTest::newRow("one-shot, all three closed") << shot << "<&- >&- 2>&-" << QList<int> {0, 1, 2};
    // The window row passes no arguments, so the command opens its window and is inspected while
    // it shows.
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
    command.setProcessEnvironment(environment());
    // The shell closes them and becomes the command, with the same process id.
    command.start(QStringLiteral("sh"),
                  QStringList {QStringLiteral("-c"), "exec \"$0\" \"$@\" " + redirections,
                               QStringLiteral(VELKRAND_EXECUTABLE)}
                      + withFile(arguments, file));
    // The shell may fail to become the command, and the checks below would then be inspecting the
    // wrong process.
    QVERIFY(command.waitForStarted());
    // The guard ends the window, which never exits by itself, and any one-shot run left running
    // after a failed check.
    const auto stop = qScopeGuard([&] {
        command.terminate();
        command.waitForFinished(10000);
    });
    const qint64 pid = command.processId();
    // The display is open during the delay, and while the window shows. The window's start
    // under the sanitizers, on a loaded machine, has taken 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(holdsSocket(pid), 60000);
    // Inspected only once the socket is held, so the connection has been opened and could have
    // taken a low number. Descriptors the row left open are only checked not to be that socket.
    for (int fd = 0; fd < 3; ++fd) {
        const QByteArray target = openOn(pid, fd);
        QVERIFY2(!target.startsWith("socket:"), target.constData());
        if (closed.contains(fd))
            QCOMPARE(target, QByteArray("/dev/null"));
    }
    // The window row stops once the window shows; the guard then terminates it.
    if (arguments.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(painter->showsWindow("Velkrand 1.0"), 60000);
        return;
    }
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitCode(), 0);
    // A one-shot row must still save the whole screen after the delay.
    QCOMPARE(contents(file), encode(pattern, 90));
}

// With standard output closed, "-o -" has nowhere to write: a failure, not a success.
void CommandLineTest::closedStandardOutput()
{
    QProcess command;
    command.setProcessEnvironment(environment());
    // exec with >&- closes descriptor 1 for the command itself, and "$0" is the executable.
    command.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -o - >&-"),
                   QStringLiteral(VELKRAND_EXECUTABLE)});
    QVERIFY(command.waitForFinished(30000));
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), 1);
    // The system's reason for the failed write is reported, with exit code 1, as for any failed
    // save.
    QCOMPARE(command.readAllStandardError(),
             QByteArray("velkrand: Cannot write to standard output: Bad file descriptor.\n"));
}

// Each row sets the session's runtime folder and whether Qt's logging is asked for.
void CommandLineTest::quietThroughQt_data()
{
    QTest::addColumn<QString>("runtime"); // the session's runtime folder; null: none
    QTest::addColumn<bool>("debugging"); // QT_LOGGING_RULES set
    QTest::newRow("no runtime folder") << QString() << false;
    // The path is set but never made under the test folder.
    QTest::newRow("a missing runtime folder") << QStringLiteral("missing") << false;
    // Made, then opened to everyone in the test below.
    QTest::newRow("a runtime folder others may write") << QStringLiteral("open") << false;
    // The last row checks that Qt's own messages do come through when asked for.
    QTest::newRow("no runtime folder, Qt's messages asked for") << QString() << true;
}

// On a 16-bit screen the command grabs through Qt, which has words of its own when the session
// gives it no runtime folder, and would make one: the command still prints nothing on success
// unless Qt's messages are asked for (then Qt's logging categories speak), and makes nothing but
// its output.
void CommandLineTest::quietThroughQt()
{
    QFETCH(QString, runtime);
    QFETCH(bool, debugging);
    // A screen of its own with a depth of 16 bits.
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
    // TMPDIR points at an empty folder of the test, where any folder Qt made would show.
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // QT_LOGGING_RULES is removed so the test's own environment cannot turn Qt's messages on; only
    // the debugging row sets it.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!runtime.isNull()) {
        const QString path = folder.filePath(runtime);
        if (runtime == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(path));
            // 0x7777 in Qt's hexadecimal permission flags grants read, write and execute to the
            // owner, the user, the group and others.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path);
    }
    if (debugging)
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.*.debug=true"));
    // Taken after the runtime folder is made, so the open row's folder is part of the expected
    // listing.
    const QStringList before = entries(folder.path());

    const Finished finished = run({QStringLiteral("-o"), file}, environment);
    QCOMPARE(finished.exitCode, 0);
    // Qt's messages begin with its category name, qt., at the start of the output or after a
    // newline.
    if (debugging)
        QVERIFY2(finished.errors.startsWith("qt.") || finished.errors.contains("\nqt."),
                 finished.errors.constData());
    else
        QCOMPARE(finished.errors, QByteArray());
    // Only the size is checked: nothing is painted on this server.
    QCOMPARE(QImage(file).size(), QSize(320, 200));
    QStringList after = before;
    after << QStringLiteral("shot.jpg");
    after.sort();
    QCOMPARE(entries(folder.path()), after);
    // Qt made no runtime folder of its own under TMPDIR.
    QVERIFY(entries(temporary).isEmpty());
}

// A QtTest main that creates a QCoreApplication rather than a QGuiApplication and runs the slots
// in the order they are declared.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
