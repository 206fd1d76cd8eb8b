// SPDX-License-Identifier: MIT
// Times a one-shot screenshot saved at quality 90 as a whole process: the product's own command,
// `velkrand -o FILE -q 90` as built (the build folder has the installed layout), beside
// `scrot -o -q 90 FILE` (Debian package scrot), alternating, on the same virtual screen of
// 1920x1080 and of 3840x2160 showing a photograph-like wallpaper with terminals of text; then
// the same command on a headless sway (Debian package sway) showing the same picture, beside
// `grim -o HEADLESS-1 FILE` (PNG; Debian's grim writes no JPEG). Prints the medians of the wall
// time and of the peak resident memory (the kernel's maxrss of each process, taken by
// spawn_peak) and their ratios, and whether the file on sway is cjpeg's encoding of grim's
// picture. Run by hand: end_to_end_bench [RUNS]. The pictures go to a temporary folder in
// /dev/shm, so the disk stays out of the figures. Sway refuses to run as root: run as root, the
// Wayland rows run as the user nobody, who must be able to read the build folder.
#include "BenchDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    bool ok = false;
};

// Through spawn_peak (after the words of prefix, which exec it), which times the command and
// reads its peak memory from the kernel.
Run runOnce(const std::vector<QByteArray> &prefix, const QByteArray &spawnPeak,
    const std::vector<QByteArray> &command)
{
    std::vector<char *> arguments;
    arguments.reserve(prefix.size() + command.size() + 2);
    for (const QByteArray &argument : prefix)
        arguments.push_back(const_cast<char *>(argument.constData()));
    arguments.push_back(const_cast<char *>(spawnPeak.constData()));
    for (const QByteArray &argument : command)
        arguments.push_back(const_cast<char *>(argument.constData()));
    arguments.push_back(nullptr);
    Run run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = 0;
    const int spawned
        = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    char line[64] = {};
    const ssize_t length = spawned == 0 ? read(pipeEnds[0], line, sizeof line - 1) : -1;
    close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || length <= 0)
        return run;
    long kilobytes = 0;
    if (std::sscanf(line, "%lf %ld", &run.milliseconds, &kilobytes) != 2)
        return run;
    run.peakMegabytes = double(kilobytes) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Medians of commands run alternately, after one round to warm up; empty when one fails.
struct Figures
{
    std::vector<double> times;
    std::vector<double> peaks;
};

std::vector<Figures> measure(const std::vector<QByteArray> &prefix, const QByteArray &spawnPeak,
    const std::vector<std::vector<QByteArray>> &commands, int runs)
{
    std::vector<std::vector<double>> times(commands.size()), peaks(commands.size());
    for (int run = -1; run < runs; ++run) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::size_t which = (i + std::size_t(run + 1)) % commands.size();
            const Run result = runOnce(prefix, spawnPeak, commands[which]);
            if (!result.ok) {
                std::fprintf(stderr, "%s failed\n", commands[which][0].constData());
                return {};
            }
            if (run >= 0) {
                times[which].push_back(result.milliseconds);
                peaks[which].push_back(result.peakMegabytes);
            }
        }
    }
    std::vector<Figures> figures;
    figures.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i)
        figures.push_back({times[i], peaks[i]});
    return figures;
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

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether jpeg is what cjpeg writes at quality 90 for the picture in png.
bool isCjpegOf(const QString &jpeg, const QString &png, const QString &folder)
{
    const QString ppm = folder + QStringLiteral("/grim.ppm");
    const QString oracle = folder + QStringLiteral("/cjpeg.jpg");
    if (!QImage(png).convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"))
        return false;
    QProcess cjpeg;
    cjpeg.start(QStringLiteral("cjpeg"),
        {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-baseline"),
            QStringLiteral("-outfile"), oracle, ppm});
    return cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0
        && contents(jpeg) == contents(oracle);
}

} // namespace

int main(int argc, char *argv[])
{
    // Only for the fonts of the desktop picture; the children find the Xvfb through DISPLAY.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qunsetenv("QT_QPA_PLATFORM"); // the children grab the Xvfb as they would a desktop
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
    const QString grim = QStandardPaths::findExecutable(QStringLiteral("grim"));
    if (scrot.isEmpty() || grim.isEmpty() || QStandardPaths::findExecutable("sway").isEmpty()
        || QStandardPaths::findExecutable("cjpeg").isEmpty()) {
        std::fprintf(stderr, "needs scrot, grim, sway and cjpeg (scripts/deps bench)\n");
        return 1;
    }
    QTemporaryDir output(QStringLiteral("/dev/shm/velkrand-bench-XXXXXX"));
    if (!output.isValid())
        return 1;
    const QByteArray spawnPeak = SPAWN_PEAK;
    const QByteArray ours = VELKRAND_COMMAND;
    const QByteArray oursFile = output.filePath(QStringLiteral("velkrand.jpg")).toLocal8Bit();
    const QByteArray scrotFile = output.filePath(QStringLiteral("scrot.jpg")).toLocal8Bit();
    const std::vector<std::vector<QByteArray>> x11Commands {
        {ours, "-o", oursFile, "-q", "90"},
        {scrot.toLocal8Bit(), "-o", "-q", "90", scrotFile},
    };

    // Sway's own folder, its user's: nobody's when run as root.
    std::vector<QByteArray> asUser;
    const QString wayland = output.filePath(QStringLiteral("wayland"));
    QDir().mkpath(wayland + QStringLiteral("/run"));
    QFile::setPermissions(
        wayland + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (geteuid() == 0) {
        // Through the benchmark's folder to sway's own.
        QFile::setPermissions(output.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                | QFile::ExeOther);
        const passwd *nobody = getpwnam("nobody");
        if (!nobody)
            return 1;
        asUser = {"setpriv", "--reuid=" + QByteArray::number(nobody->pw_uid),
            "--regid=" + QByteArray::number(nobody->pw_gid), "--clear-groups"};
        if (std::system(qPrintable(QStringLiteral("chown -R nobody: '%1'").arg(wayland))) != 0)
            return 1;
    }
    const QByteArray waylandFile = (wayland + QStringLiteral("/velkrand.jpg")).toLocal8Bit();
    const QByteArray grimFile = (wayland + QStringLiteral("/grim.png")).toLocal8Bit();
    const std::vector<std::vector<QByteArray>> waylandCommands {
        {ours, "-o", waylandFile, "-q", "90"},
        {grim.toLocal8Bit(), "-o", "HEADLESS-1", grimFile},
    };

    for (const char *size : {"1920x1080x24", "3840x2160x24"}) {
        const XServer server(QString::fromLatin1(size));
        xcb_connection_t *connection = xcb_connect(server.display.constData(), nullptr);
        if (server.display.isEmpty() || xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const int width = screen->width_in_pixels;
        const int height = screen->height_in_pixels;
        const QImage picture = desktopPicture(width, height);
        paintRoot(connection, picture);
        qputenv("DISPLAY", server.display);
        const std::vector<Figures> x11 = measure({}, spawnPeak, x11Commands, runs);
        xcb_disconnect(connection);
        qunsetenv("DISPLAY");
        if (x11.empty())
            return 1;

        std::printf("%dx%d, %d runs each, medians:\n", width, height, runs);
        std::printf("  X11 (Xvfb):\n");
        const char *x11Names[2] = {"velkrand -o -q 90", "scrot -o -q 90"};
        const QString x11Files[2]
            = {QString::fromLocal8Bit(oursFile), QString::fromLocal8Bit(scrotFile)};
        for (int i = 0; i < 2; ++i)
            std::printf("    %-22s %8.2f ms  peak %7.1f MB  file %7.0f kB\n", x11Names[i],
                median(x11[i].times), median(x11[i].peaks),
                double(QFileInfo(x11Files[i]).size()) / 1024.0);
        std::printf("    the two files are byte for byte %s\n",
            contents(x11Files[0]) == contents(x11Files[1]) ? "the same" : "DIFFERENT");
        const bool large = width > 1920;
        std::printf("    time velkrand / scrot  %6.2f  (at most %s)\n",
            median(x11[0].times) / median(x11[1].times), large ? "0.5" : "0.7");
        std::printf("    peak velkrand / scrot  %6.2f  (at most 0.6)\n",
            median(x11[0].peaks) / median(x11[1].peaks));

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
        const char *waylandNames[2] = {"velkrand -o -q 90", "grim -o (PNG)"};
        const QString waylandFiles[2]
            = {QString::fromLocal8Bit(waylandFile), QString::fromLocal8Bit(grimFile)};
        for (int i = 0; i < 2; ++i)
            std::printf("    %-22s %8.2f ms  peak %7.1f MB  file %7.0f kB\n", waylandNames[i],
                median(native[i].times), median(native[i].peaks),
                double(QFileInfo(waylandFiles[i]).size()) / 1024.0);
        std::printf("    the file is cjpeg's of grim's picture byte for byte: %s\n",
            isCjpegOf(waylandFiles[0], waylandFiles[1], output.path()) ? "yes" : "NO");
        std::printf("    time velkrand on sway / on X11  %6.2f  (at most 1.5)\n",
            median(native[0].times) / median(x11[0].times));
        std::printf("    time velkrand / grim            %6.2f  (at most %s)\n",
            median(native[0].times) / median(native[1].times), large ? "0.1" : "0.3");
        const double frame = double(width) * height * 4 / (1024.0 * 1024.0);
        std::printf("    peak velkrand on sway - on X11  %6.1f MB  (at most the frame, %.1f MB)\n",
            median(native[0].peaks) - median(x11[0].peaks), frame);
    }
    return 0;
}
