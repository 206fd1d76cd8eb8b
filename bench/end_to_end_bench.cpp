// SPDX-License-Identifier: MIT
// Times a one-shot screenshot saved at quality 90 as a whole process: the product's own command,
// `velkrand -o FILE -q 90` as built (the build folder has the installed layout), beside
// `scrot -o -q 90 FILE` (Debian package scrot), alternating, on the same virtual screen of
// 1920x1080 and of 3840x2160 showing a photograph-like wallpaper with terminals of text.
// Prints the medians of the wall time and of the peak resident memory (the kernel's maxrss of
// each process, taken by spawn_peak) and their ratios. Run by hand: end_to_end_bench [RUNS]. The
// pictures go to a temporary folder in /dev/shm, so the disk stays out of the figures.
#include "BenchDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Through spawn_peak, which times the command and reads its peak memory from the kernel.
Run runOnce(const QByteArray &spawnPeak, const std::vector<QByteArray> &command)
{
    std::vector<char *> arguments {const_cast<char *>(spawnPeak.constData())};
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
        = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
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

} // namespace

int main(int argc, char *argv[])
{
    // Only for the fonts of the desktop picture; the children find the Xvfb through DISPLAY.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qunsetenv("QT_QPA_PLATFORM"); // the children grab the Xvfb as they would a desktop
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
    if (scrot.isEmpty()) {
        std::fprintf(stderr, "needs scrot (Debian package scrot)\n");
        return 1;
    }
    QTemporaryDir output(QStringLiteral("/dev/shm/velkrand-bench-XXXXXX"));
    if (!output.isValid())
        return 1;
    const QByteArray spawnPeak = SPAWN_PEAK;
    const QByteArray ours = VELKRAND_COMMAND;
    const QByteArray oursFile = output.filePath(QStringLiteral("velkrand.jpg")).toLocal8Bit();
    const QByteArray scrotFile = output.filePath(QStringLiteral("scrot.jpg")).toLocal8Bit();
    const std::vector<std::vector<QByteArray>> commands {
        {ours, "-o", oursFile, "-q", "90"},
        {scrot.toLocal8Bit(), "-o", "-q", "90", scrotFile},
    };

    for (const char *size : {"1920x1080x24", "3840x2160x24"}) {
        const XServer server(QString::fromLatin1(size));
        xcb_connection_t *connection = xcb_connect(server.display.constData(), nullptr);
        if (server.display.isEmpty() || xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        paintRoot(connection, desktopPicture(screen->width_in_pixels, screen->height_in_pixels));
        qputenv("DISPLAY", server.display);

        std::vector<double> times[2], peaks[2];
        for (int run = -1; run < runs; ++run) { // one round to warm up
            for (int i = 0; i < 2; ++i) {
                const int which = (i + run + 1) % 2;
                const Run result = runOnce(spawnPeak, commands[std::size_t(which)]);
                if (!result.ok) {
                    std::fprintf(
                        stderr, "%s failed\n", commands[std::size_t(which)][0].constData());
                    return 1;
                }
                if (run >= 0) {
                    times[which].push_back(result.milliseconds);
                    peaks[which].push_back(result.peakMegabytes);
                }
            }
        }
        xcb_disconnect(connection);

        std::printf("%dx%d, %d runs each, medians:\n", screen->width_in_pixels,
            screen->height_in_pixels, runs);
        const char *names[2] = {"velkrand -o -q 90", "scrot -o -q 90"};
        const QString files[2]
            = {QString::fromLocal8Bit(oursFile), QString::fromLocal8Bit(scrotFile)};
        for (int i = 0; i < 2; ++i)
            std::printf("  %-22s %8.2f ms  peak %7.1f MB  file %7.0f kB\n", names[i],
                median(times[i]), median(peaks[i]), double(QFileInfo(files[i]).size()) / 1024.0);
        QFile ourPicture(files[0]);
        QFile scrotPicture(files[1]);
        const bool same = ourPicture.open(QIODevice::ReadOnly)
            && scrotPicture.open(QIODevice::ReadOnly)
            && ourPicture.readAll() == scrotPicture.readAll();
        std::printf("  the two files are byte for byte %s\n", same ? "the same" : "DIFFERENT");
        const bool large = screen->width_in_pixels > 1920;
        std::printf("  time velkrand / scrot  %6.2f  (at most %s)\n",
            median(times[0]) / median(times[1]), large ? "0.5" : "0.7");
        std::printf(
            "  peak velkrand / scrot  %6.2f  (at most 0.6)\n", median(peaks[0]) / median(peaks[1]));
    }
    return 0;
}
