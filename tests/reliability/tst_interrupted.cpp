// SPDX-License-Identifier: MIT
// Saves that do not end normally: the saving process killed midway, and the X server killed
// between the grab and the save. The target holds its old bytes or the whole new file, and no
// temporary file is left behind.
#include "Files.h"
#include "ImageMount.h"
#include "Pictures.h"
#include "PrivateXServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velkrand::test;

namespace {

enum Moment : std::uint8_t {
    TemporaryOpen, // as soon as the save has a file open in the folder
    PartWritten, // with some of the picture in that file, not all
    Syncing, // waiting for the file system to store it
    Time25, // at that share of an uninterrupted save's time
    Time50,
    Time75,
    Time90,
};

constexpr long ext4Magic = 0xEF53;
constexpr long tmpfsMagic = 0x01021994;
constexpr int quality = 100;

long fileSystemOf(const QString &folder)
{
    struct statfs system = {};
    return ::statfs(QFile::encodeName(folder).constData(), &system) == 0 ? long(system.f_type) : 0;
}

// The size of the file process pid has open in folder, or -1 while it has none.
qint64 openFileSize(pid_t pid, const QByteArray &folder)
{
    const QByteArray descriptors = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *listing = ::opendir(descriptors.constData());
    if (!listing)
        return -1;
    qint64 size = -1;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray link = descriptors + '/' + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        struct stat status = {};
        if (length > folder.size() && QByteArray(target, int(length)).startsWith(folder + '/')
            && ::stat(link.constData(), &status) == 0)
            size = status.st_size;
    }
    ::closedir(listing);
    return size;
}

// The size of the temporary file named in folder, or -1 while there is none.
qint64 namedTemporarySize(const QString &folder)
{
    const QFileInfoList found = QDir(folder).entryInfoList(
        {QStringLiteral(".velkrand-*")}, QDir::Files | QDir::Hidden | QDir::System);
    return found.isEmpty() ? -1 : found.front().size();
}

bool inSync(pid_t pid)
{
    QFile call(QStringLiteral("/proc/%1/syscall").arg(pid));
    return call.open(QIODevice::ReadOnly)
        && call.readAll().split(' ').front() == QByteArray::number(SYS_fsync);
}

struct Child
{
    pid_t pid = -1;
    int status = 0;
    bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// Starts the helper saving picture to path, without Qt's process machinery between us and the
// child, so that it can be watched and killed at any moment.
Child startSave(const QString &picture, const QString &path, bool otherThread = false)
{
    const QByteArray program = QByteArrayLiteral(SAVE_PICTURE);
    const QByteArray pictureArgument = QFile::encodeName(picture);
    const QByteArray qualityArgument = QByteArray::number(quality);
    const QByteArray pathArgument = QFile::encodeName(path);
    char *arguments[] = {const_cast<char *>(program.constData()),
                         const_cast<char *>(pictureArgument.constData()),
                         const_cast<char *>(qualityArgument.constData()),
                         const_cast<char *>(pathArgument.constData()),
                         otherThread ? const_cast<char *>("--thread") : nullptr,
                         nullptr};
    Child child;
    if (::posix_spawn(&child.pid, program.constData(), nullptr, nullptr, arguments, environ) != 0)
        child.pid = -1;
    return child;
}

bool finished(Child &child)
{
    return ::waitpid(child.pid, &child.status, WNOHANG) == child.pid;
}

void reap(Child &child)
{
    while (::waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) { }
}

void sleepFor(qint64 nanoseconds)
{
    const timespec wait {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
    ::nanosleep(&wait, nullptr);
}

} // namespace

Q_DECLARE_METATYPE(Moment)

class InterruptedTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedSave_data();
    void killedSave();
    void signalledSave_data();
    void signalledSave();
    void serverKilledBetweenGrabAndSave();

private:
    QTemporaryDir scratch; // the helper's picture, away from the folders looked at
    QString pictureFile;
    QByteArray newFile; // what an uninterrupted save writes
    QHash<QString, qint64> saveTime; // of an uninterrupted save, per folder, in nanoseconds
};

void InterruptedTest::initTestCase()
{
    QVERIFY(scratch.isValid());
    // A large grab that compresses badly, so the file takes a while to write.
    const QImage noise = noiseImage(3840, 2160);
    pictureFile = scratch.filePath(QStringLiteral("noise.ppm"));
    QVERIFY(noise.save(pictureFile));
    newFile = encode(noise, quality);
    qInfo("the new file: %lld bytes", qlonglong(newFile.size()));
}

void InterruptedTest::killedSave_data()
{
    QTest::addColumn<QString>("base"); // where the test's folder is made
    QTest::addColumn<long>("fileSystem");
    QTest::addColumn<Moment>("moment");
    const std::pair<const char *, Moment> moments[] = {
        {"temporary file open", TemporaryOpen},
        {"part written", PartWritten},
        {"syncing", Syncing},
        {"25% of the time", Time25},
        {"50% of the time", Time50},
        {"75% of the time", Time75},
        {"90% of the time", Time90},
    };
    for (const auto &[name, moment] : moments) {
        QTest::addRow("ext4, %s", name) << "/var/tmp" << ext4Magic << moment;
        QTest::addRow("tmpfs, %s", name) << "/dev/shm" << tmpfsMagic << moment;
    }
}

void InterruptedTest::killedSave()
{
    QFETCH(QString, base);
    QFETCH(long, fileSystem);
    QFETCH(Moment, moment);
    if (fileSystemOf(base) != fileSystem)
        QSKIP(qPrintable(
            QStringLiteral("%1 is not on %2 here")
                .arg(base,
                     fileSystem == ext4Magic ? QStringLiteral("ext4") : QStringLiteral("tmpfs"))));
    if (moment == Syncing && fileSystem == tmpfsMagic)
        QSKIP("a sync on tmpfs has nothing to wait for");
    QTemporaryDir folder(base + QStringLiteral("/velkrand-killed-XXXXXX"));
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("shot.jpg"));
    const QByteArray watched = QFile::encodeName(folder.path());

    if (!saveTime.contains(base)) {
        QVERIFY(writeContents(path, oldJpegFile()));
        QElapsedTimer clock;
        clock.start();
        Child child = startSave(pictureFile, path);
        QVERIFY(child.pid > 0);
        reap(child);
        saveTime[base] = clock.nsecsElapsed();
        QVERIFY(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
        QVERIFY(contents(path) == newFile);
    }

    // The moments watched for can pass between two looks; try again a few times.
    bool reached = false;
    Child child;
    for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
        QVERIFY(writeContents(path, oldJpegFile()));
        child = startSave(pictureFile, path);
        QVERIFY(child.pid > 0);
        switch (moment) {
        case TemporaryOpen:
        case PartWritten:
        case Syncing:
            while (!reached && !finished(child)) {
                const qint64 size = openFileSize(child.pid, watched);
                reached = moment == TemporaryOpen ? size >= 0
                    : moment == PartWritten       ? size > 0 && size < newFile.size()
                                                  : size >= 0 && inSync(child.pid);
            }
            break;
        default: {
            const int share = moment == Time25 ? 25
                : moment == Time50             ? 50
                : moment == Time75             ? 75
                                               : 90;
            sleepFor(saveTime[base] * share / 100);
            reached = true;
            break;
        }
        }
        ::kill(child.pid, SIGKILL);
        reap(child);
        if (!reached)
            QCOMPARE(contents(path), newFile); // it finished first
    }
    QVERIFY2(reached, "the save never seen at that moment");

    const QByteArray left = contents(path);
    QVERIFY2(
        left == oldJpegFile() || left == newFile,
        qPrintable(
            QStringLiteral("%1 bytes, neither the old file nor the new one").arg(left.size())));
    QCOMPARE(entries(folder.path()), QStringList {"shot.jpg"});
    qInfo("%s; the file holds %s", child.killed() ? "killed" : "finished before the kill",
          left == newFile ? "the new picture" : "its old bytes");
    // Before the new file is complete, the old one is all there is.
    if (child.killed() && (moment == TemporaryOpen || moment == PartWritten))
        QCOMPARE(left, oldJpegFile());
}

void InterruptedTest::signalledSave_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("wait"); // milliseconds from seeing the temporary name to the signal
    QTest::addColumn<bool>("otherThread"); // which the kernel gives the signal to
    for (const auto &[name, signal] : {std::pair {"SIGTERM", SIGTERM}, std::pair {"SIGINT", SIGINT},
                                       std::pair {"SIGHUP", SIGHUP}}) {
        QTest::addRow("%s as the temporary file is named", name) << signal << 0 << false;
        QTest::addRow("%s while it is written", name) << signal << 40 << false;
        QTest::addRow("%s while it is written, another thread takes it", name)
            << signal << 40 << true;
    }
}

// On exFAT through FUSE, which has no unnamed files, the new file is written under a temporary
// name. A signal that ends the program while that name exists waits until the save is done:
// the new file is whole, and the temporary one is gone. Taken by another thread, it ends the
// program at once, and the temporary file goes with it.
void InterruptedTest::signalledSave()
{
    QFETCH(int, signal);
    QFETCH(int, wait);
    QFETCH(bool, otherThread);
    if (::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    QTemporaryDir folder(QStringLiteral("/var/tmp/velkrand-signalled-XXXXXX"));
    QVERIFY(folder.isValid());
    const QString disk = folder.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkdir(disk));
    const ImageMount mount(QStringLiteral("exfat"), disk, folder.filePath(QStringLiteral("image")));
    if (!mount.mounted)
        QSKIP(qPrintable(mount.problem));
    const QString path = disk + QStringLiteral("/shot.jpg");

    bool reached = false;
    Child child;
    for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
        QVERIFY(writeContents(path, oldJpegFile()));
        child = startSave(pictureFile, path, otherThread);
        QVERIFY(child.pid > 0);
        while (!reached && !finished(child))
            reached = namedTemporarySize(disk) >= 0;
        if (reached && wait > 0) {
            sleepFor(qint64(wait) * 1000000);
            reached = namedTemporarySize(disk) >= 0; // still there
        }
        if (reached)
            QCOMPARE(::kill(child.pid, signal), 0);
        reap(child);
    }
    QVERIFY2(reached, "the save never seen at that moment");
    QVERIFY2(WIFSIGNALED(child.status) && WTERMSIG(child.status) == signal,
             qPrintable(QStringLiteral("status %1").arg(child.status)));
    const QByteArray left = contents(path);
    if (otherThread)
        QVERIFY(left == oldJpegFile() || left == newFile);
    else
        QVERIFY(left == newFile);
    QCOMPARE(entries(disk), QStringList {"shot.jpg"});
}

// The save needs no display: with the server gone after the grab, the grab is still saved whole.
void InterruptedTest::serverKilledBetweenGrabAndSave()
{
    PrivateXServer server(QStringLiteral("1024x768x24"));
    QVERIFY(server.isRunning());
    const QString display = QString::fromLatin1(server.displayName());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("shot.jpg"));
    QVERIFY(writeContents(path, oldJpegFile()));
    const QString grabCopy = scratch.filePath(QStringLiteral("grab.png"));

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(GRAB_AND_SAVE), {grabCopy, path});
    QVERIFY(helper.waitForStarted());
    QVERIFY2(helper.waitForReadyRead(30000), helper.readAllStandardError().constData());
    QCOMPARE(helper.readLine(), QByteArray("grabbed\n"));

    QVERIFY(server.kill());
    helper.write("go\n");
    QVERIFY(helper.waitForFinished(30000));
    const QByteArray errors = helper.readAllStandardError();
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2(helper.exitCode() == 0, errors.constData());
    QCOMPARE(helper.readAll(), QByteArray("saved\n"));

    const QImage grab(grabCopy);
    QCOMPARE(grab.size(), QSize(1024, 768));
    QCOMPARE(contents(path), encode(grab, 90));
    QCOMPARE(entries(folder.path()), QStringList {"shot.jpg"});
}

QTEST_MAIN(InterruptedTest)
#include "tst_interrupted.moc"
