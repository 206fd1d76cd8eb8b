// SPDX-License-Identifier: MIT
// Times a one-shot screenshot saved at quality 90 as a whole process: the product's own command,
// `velkrand -o FILE -q 90` as built (the build folder has the installed layout), beside
// `scrot -o -q 90 FILE` (Debian package scrot) and beside cjpeg's whole process encoding the
// same picture from a PPM file (the encoder's own limit), alternating, on the same virtual
// screen of 1920x1080 and of 3840x2160 showing a photograph-like wallpaper with terminals of
// text; then the same command on a headless sway (Debian package sway) showing the same
// picture, beside `grim -o HEADLESS-1 FILE` (PNG; Debian's grim writes no JPEG), with the
// command's own part: from the compositor's `ready` (WAYLAND_DEBUG's stamp) to the file
// written and the process gone. Prints the medians of the wall time, the processor time and
// the peak resident memory (the kernel's figures for each process, taken by spawn_peak), their
// ratios, the machine's load before and after, and whether the files are the same bytes
// (cjpeg's encoding of the picture). Run by hand: end_to_end_bench [RUNS] [x11], where x11 leaves
// out the Wayland rows (and needs no sway or grim). The pictures go to a
// temporary folder in /dev/shm, so the disk stays out of the figures. Sway refuses to run as
// root: run as root, the Wayland rows run as the user nobody, who must be able to read the
// build folder.
#include "BenchDesktop.h"
#include "PrivateXServer.h"
#include "RootPainter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace velkrand::bench;

struct Run
{
    double milliseconds = 0;
    double peakMegabytes = 0;
    double processorMilliseconds = 0;
    double ownMilliseconds = -1; // from the compositor's ready to the end; -1: not measured
    bool ok = false;
};

// A command line; with a debug log, it runs with WAYLAND_DEBUG=client, its standard error there,
// and its own part is measured.
struct Command
{
    std::vector<QByteArray> words;
    QString debugLog;
};

// WAYLAND_DEBUG's stamp, in milliseconds, of the last screencopy frame's ready event in the log;
// negative when there is none.
double readyStamp(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    double stamp = -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.contains("zwlr_screencopy_frame_v1@") || !line.contains(".ready("))
            continue;
        const qsizetype open = line.indexOf('[');
        const qsizetype close = line.indexOf(']');
        if (open >= 0 && close > open)
            stamp = line.mid(open + 1, close - open - 1).trimmed().toDouble();
    }
    return stamp;
}

// Through spawn_peak (after the words of prefix, which exec it), which times the command and
// reads its peak memory and processor time from the kernel.
Run runOnce(const std::vector<QByteArray> &prefix, const QByteArray &spawnPeak,
            const Command &command)
{
    std::vector<char *> arguments;
    arguments.reserve(prefix.size() + command.words.size() + 2);
    for (const QByteArray &argument : prefix)
        arguments.push_back(const_cast<char *>(argument.constData()));
    arguments.push_back(const_cast<char *>(spawnPeak.constData()));
    for (const QByteArray &argument : command.words)
        arguments.push_back(const_cast<char *>(argument.constData()));
    arguments.push_back(nullptr);
    std::vector<char *> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    QByteArray debug = "WAYLAND_DEBUG=client";
    const QByteArray log = QFile::encodeName(command.debugLog);
    if (!log.isEmpty())
        environment.push_back(debug.data());
    environment.push_back(nullptr);
    Run run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    if (!log.isEmpty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(),
                                     environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char line[128] = {};
    const ssize_t length = spawned == 0 ? read(pipeEnds[0], line, sizeof line - 1) : -1;
    close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || length <= 0)
        return run;
    long kilobytes = 0;
    long long ended[2] = {}; // by the monotonic and the real-time clock
    if (std::sscanf(line, "%lf %ld %lf %lld %lld", &run.milliseconds, &kilobytes,
                    &run.processorMilliseconds, &ended[0], &ended[1])
        != 5)
        return run;
    run.peakMegabytes = double(kilobytes) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!log.isEmpty()) {
        const double ready = readyStamp(command.debugLog);
        // Whichever clock and wrap the stamps have puts the ready event within the run:
        // libwayland 1.21 prints the real-time clock's microseconds modulo 2^32, in ms.
        for (const long long microseconds : ended) {
            const double stamps[2] = {double(microseconds % (1LL << 32)) / 1000.0,
                                      double((microseconds / 1000) % (1LL << 32))
                                          + double(microseconds % 1000) / 1000.0};
            const double wraps[2] = {double(1LL << 32) / 1000.0, double(1LL << 32)};
            for (int i = 0; i < 2; ++i) {
                double own = stamps[i] - ready;
                if (own < 0)
                    own += wraps[i];
                if (ready >= 0 && own <= run.milliseconds)
                    run.ownMilliseconds = own;
            }
        }
    }
    return run;
}

// Medians of commands run alternately, after one round to warm up; empty when one fails.
struct Figures
{
    std::vector<double> times;
    std::vector<double> peaks;
    std::vector<double> processor;
    std::vector<double> own;
};

std::vector<Figures> measure(const std::vector<QByteArray> &prefix, const QByteArray &spawnPeak,
                             const std::vector<Command> &commands, int runs)
{
    std::vector<Figures> figures(commands.size());
    for (int run = -1; run < runs; ++run) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::size_t which = (i + std::size_t(run + 1)) % commands.size();
            const Run result = runOnce(prefix, spawnPeak, commands[which]);
            if (!result.ok) {
                std::fprintf(stderr, "%s failed\n", commands[which].words[0].constData());
                return {};
            }
            if (run < 0)
                continue;
            figures[which].times.push_back(result.milliseconds);
            figures[which].peaks.push_back(result.peakMegabytes);
            figures[which].processor.push_back(result.processorMilliseconds);
            if (result.ownMilliseconds >= 0)
                figures[which].own.push_back(result.ownMilliseconds);
        }
    }
    return figures;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

void printRow(const char *name, const Figures &figures, const QString &file)
{
    std::printf("    %-22s %8.2f ms  cpu %7.2f ms  peak %6.1f MB  file %6.0f kB\n", name,
                median(figures.times), median(figures.processor), median(figures.peaks),
                double(QFileInfo(file).size()) / 1024.0);
}

// A headless sway of the benchmark's own with one output of the picture's size showing it,
// run as the given user; stopped with the object.
class Sway
{
public:
    Sway(const QImage &picture, const QString &folder, const std::vector<QByteArray> &asUser)
        : runtime(folder + QStringLiteral("/run"))
    {
        const QString wallpaper = folder + QStringLiteral("/wallpaper.png");
        const QString ready = runtime + QStringLiteral("/ready");
        picture.save(wallpaper);
        QFile config(folder + QStringLiteral("/sway.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0 bg %3 fill\n"
                                    "exec echo $WAYLAND_DISPLAY > %4.part && mv %4.part %4\n")
                         .arg(picture.width())
                         .arg(picture.height())
                         .arg(wallpaper, ready)
                         .toUtf8());
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(folder + QStringLiteral("/sway.log"));
        QStringList arguments;
        for (const QByteArray &word : asUser)
            arguments << QString::fromLocal8Bit(word);
        arguments << QStringLiteral("sway") << QStringLiteral("-c") << config.fileName();
        process.start(arguments.takeFirst(), arguments);
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(ready) && waited.elapsed() < 20000
               && process.state() != QProcess::NotRunning)
            QThread::msleep(50);
        QFile name(ready);
        if (name.open(QIODevice::ReadOnly))
            waylandDisplay = name.readAll().trimmed();
        // The wallpaper is drawn with the first frame after the output is up.
        QThread::msleep(1000);
    }
    ~Sway()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    Sway(const Sway &) = delete;
    Sway &operator=(const Sway &) = delete;

    QString runtime;
    QByteArray waylandDisplay; // empty when sway did not start

private:
    QProcess process;
};

} // namespace

int main(int argc, char *argv[])
{
    // Only for the fonts of the desktop picture; the children find the Xvfb through DISPLAY.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qunsetenv("QT_QPA_PLATFORM"); // the children grab the Xvfb as they would a desktop
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    const bool withWayland = !(argc >= 3 && qstrcmp(argv[2], "x11") == 0);
    const QString scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
    const QString grim = QStandardPaths::findExecutable(QStringLiteral("grim"));
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (scrot.isEmpty() || cjpeg.isEmpty()
        || (withWayland && (grim.isEmpty() || QStandardPaths::findExecutable("sway").isEmpty()))) {
        std::fprintf(stderr, "needs scrot, grim, sway and cjpeg (scripts/deps bench)\n");
        return 1;
    }
    QTemporaryDir output(QStringLiteral("/dev/shm/velkrand-bench-XXXXXX"));
    if (!output.isValid())
        return 1;
    const QByteArray spawnPeak = SPAWN_PEAK;
    const QByteArray ours = VELKRAND_COMMAND;
    const QString oursFile = output.filePath(QStringLiteral("velkrand.jpg"));
    const QString scrotFile = output.filePath(QStringLiteral("scrot.jpg"));
    const QString cjpegFile = output.filePath(QStringLiteral("cjpeg.jpg"));
    const QString screenPpm = output.filePath(QStringLiteral("screen.ppm"));
    const std::vector<Command> x11Commands {
        {{ours, "-o", QFile::encodeName(oursFile), "-q", "90"}, {}},
        {{scrot.toLocal8Bit(), "-o", "-q", "90", QFile::encodeName(scrotFile)}, {}},
        {{cjpeg.toLocal8Bit(), "-quality", "90", "-baseline", "-outfile",
          QFile::encodeName(cjpegFile), QFile::encodeName(screenPpm)},
         {}},
    };

    // Sway's own folder, its user's: nobody's when run as root.
    std::vector<QByteArray> asUser;
    const QString wayland = output.filePath(QStringLiteral("wayland"));
    QDir().mkpath(wayland + QStringLiteral("/run"));
    QFile::setPermissions(wayland + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (geteuid() == 0) {
        // Through the benchmark's folder to sway's own.
        QFile::setPermissions(output.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                  | QFile::ExeGroup | QFile::ExeOther);
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            return 1;
        asUser = {"setpriv", "--reuid=" + QByteArray::number(nobody->pw_uid),
                  "--regid=" + QByteArray::number(nobody->pw_gid), "--clear-groups"};
        if (std::system(qPrintable(QStringLiteral("chown -R nobody: '%1'").arg(wayland))) != 0)
            return 1;
    }
    const QString waylandFile = wayland + QStringLiteral("/velkrand.jpg");
    const QString grimFile = wayland + QStringLiteral("/grim.png");
    const std::vector<Command> waylandCommands {
        {{ours, "-o", QFile::encodeName(waylandFile), "-q", "90"},
         output.filePath(QStringLiteral("wayland-debug.log"))},
        {{grim.toLocal8Bit(), "-o", "HEADLESS-1", QFile::encodeName(grimFile)}, {}},
    };

    std::printf("load average before: %s\n", loadAverage().constData());
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const int width = size.width();
        const int height = size.height();
        const velkrand::test::PrivateXServer server(
            QStringLiteral("%1x%2x24").arg(width).arg(height));
        if (!server.isRunning()) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        velkrand::test::RootPainter painter(server.displayName());
        const QImage picture = desktopPicture(width, height);
        if (!painter.draw(picture))
            return 1;
        if (!picture.convertToFormat(QImage::Format_RGB888).save(screenPpm, "PPM"))
            return 1;
        qputenv("DISPLAY", server.displayName());
        const std::vector<Figures> x11 = measure({}, spawnPeak, x11Commands, runs);
        qunsetenv("DISPLAY");
        if (x11.empty())
            return 1;

        std::printf("%dx%d, %d runs each, medians:\n", width, height, runs);
        std::printf("  X11 (Xvfb):\n");
        printRow("velkrand -o -q 90", x11[0], oursFile);
        printRow("scrot -o -q 90", x11[1], scrotFile);
        printRow("cjpeg of a PPM file", x11[2], cjpegFile);
        const QByteArray oursBytes = contents(oursFile);
        std::printf("    velkrand's file is byte for byte scrot's: %s, cjpeg's: %s\n",
                    oursBytes == contents(scrotFile) ? "yes" : "NO",
                    oursBytes == contents(cjpegFile) ? "yes" : "NO");
        const bool large = width > 1920;
        std::printf("    time velkrand / scrot  %6.2f  (at most %s)\n",
                    median(x11[0].times) / median(x11[1].times), large ? "0.5" : "0.7");
        std::printf("    time velkrand / cjpeg  %6.2f  (at most 1.5)\n",
                    median(x11[0].times) / median(x11[2].times));
        std::printf("    cpu  velkrand / cjpeg  %6.2f\n",
                    median(x11[0].processor) / median(x11[2].processor));
        std::printf("    peak velkrand / scrot  %6.2f  (at most 0.6)\n",
                    median(x11[0].peaks) / median(x11[1].peaks));
        if (!withWayland)
            continue;

        const Sway sway(picture, wayland, asUser);
        if (sway.waylandDisplay.isEmpty()) {
            std::fprintf(stderr, "cannot start sway (see %s/sway.log)\n", qPrintable(wayland));
            return 1;
        }
        qputenv("WAYLAND_DISPLAY", sway.waylandDisplay);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(sway.runtime));
        qputenv("XDG_SESSION_TYPE", "wayland");
        const std::vector<Figures> native = measure(asUser, spawnPeak, waylandCommands, runs);
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        if (native.empty())
            return 1;
        std::printf("  Wayland (headless sway, software rendering):\n");
        printRow("velkrand -o -q 90", native[0], waylandFile);
        printRow("grim -o (PNG)", native[1], grimFile);
        std::printf("    the file is cjpeg's of grim's picture byte for byte: %s\n",
                    isCjpegOf(waylandFile, QImage(grimFile), output.path()) ? "yes" : "NO");
        std::printf("    time velkrand / grim            %6.2f  (at most %s)\n",
                    median(native[0].times) / median(native[1].times), large ? "0.1" : "0.3");
        if (native[0].own.size() == native[0].times.size()) {
            std::printf("    velkrand's own part, from the frame's ready: %.2f ms, "
                        "/ velkrand's whole X11 command %.2f  (at most 1)\n",
                        median(native[0].own), median(native[0].own) / median(x11[0].times));
        } else {
            std::printf("    velkrand's own part: no ready event in WAYLAND_DEBUG's log\n");
        }
        std::printf("    time velkrand on sway / on X11  %6.2f\n",
                    median(native[0].times) / median(x11[0].times));
        const double frame = double(width) * height * 4 / (1024.0 * 1024.0);
        std::printf("    peak velkrand on sway - on X11  %6.1f MB  (at most the frame, %.1f MB)\n",
                    median(native[0].peaks) - median(x11[0].peaks), frame);
    }
    std::printf("load average after: %s\n", loadAverage().constData());
    return 0;
}
