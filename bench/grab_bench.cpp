// SPDX-License-Identifier: MIT
// Times the project's X11 grab against a raw MIT-SHM grab of the same root window into a fresh
// segment and against Qt's own screen grab, on virtual screens of 1920x1080 and 3840x2160
// showing a photograph-like wallpaper with terminals of text; the project's plain-request
// fallback and a segment kept for good (copied out, or read in place) are timed too. They run
// interleaved, each timed from nothing to a picture and back (the picture released and the server
// done with it), and the medians and their ratios are printed. Run by hand: grab_bench [RUNS]. It
// starts its own Xvfb for each size and runs itself there as a child (--child RUNS).
#include "BenchDesktop.h"
#include "PrivateXServer.h"
#include "RootPainter.h"

#include "QtScreenGrabber.h"
#include "XcbScreenGrabber.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

namespace {

using namespace velkrand::bench;
using Clock = std::chrono::steady_clock;

// The least a shared-memory grab can do: a fresh segment, attached on both sides, the image
// request, and everything undone. Returns the first pixel so the work cannot be skipped.
std::uint32_t rawSharedGrab(xcb_connection_t *connection, xcb_window_t root, int width, int height)
{
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        std::abort();
    void *address = shmat(id, nullptr, 0);
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    std::free(xcb_request_check(connection,
                                xcb_shm_attach_checked(connection, segment, std::uint32_t(id), 0)));
    shmctl(id, IPC_RMID, nullptr);
    std::free(xcb_shm_get_image_reply(connection,
                                      xcb_shm_get_image(connection, root, 0, 0,
                                                        std::uint16_t(width), std::uint16_t(height),
                                                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                                      nullptr));
    xcb_shm_detach(connection, segment);
    xcb_flush(connection);
    const std::uint32_t first = *static_cast<const std::uint32_t *>(address);
    shmdt(address);
    return first;
}

// The other way to use MIT-SHM: one segment kept attached for good, each grab copied out of
// it into a fresh picture. Shown for comparison; it holds a second frame for the program's life.
class KeptSegment
{
public:
    KeptSegment(xcb_connection_t *connection, xcb_window_t root, int width, int height)
        : connection(connection)
        , root(root)
        , width(width)
        , height(height)
    {
        const int id
            = shmget(IPC_PRIVATE, std::size_t(width) * std::size_t(height) * 4, IPC_CREAT | 0600);
        if (id < 0)
            std::abort();
        address = static_cast<unsigned char *>(shmat(id, nullptr, 0));
        segment = xcb_generate_id(connection);
        std::free(xcb_request_check(
            connection, xcb_shm_attach_checked(connection, segment, std::uint32_t(id), 0)));
        shmctl(id, IPC_RMID, nullptr);
    }
    ~KeptSegment()
    {
        xcb_shm_detach(connection, segment);
        xcb_flush(connection);
        shmdt(address);
    }
    KeptSegment(const KeptSegment &) = delete;
    KeptSegment &operator=(const KeptSegment &) = delete;

    // Straight into the kept segment, nothing copied: what reusing a segment could reach.
    std::uint32_t grabInPlace()
    {
        std::free(xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, root, 0, 0, std::uint16_t(width), std::uint16_t(height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            nullptr));
        return *reinterpret_cast<const std::uint32_t *>(address);
    }

    QImage grab()
    {
        std::free(xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, root, 0, 0, std::uint16_t(width), std::uint16_t(height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            nullptr));
        return QImage(address, width, height, qsizetype(width) * 4, QImage::Format_RGB32).copy();
    }

private:
    xcb_connection_t *connection;
    xcb_window_t root;
    int width;
    int height;
    unsigned char *address = nullptr;
    xcb_shm_seg_t segment = 0;
};

int runChild(int argc, char *argv[], int runs)
{
    QGuiApplication app(argc, argv);
    auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 1;
    xcb_connection_t *connection = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    velkrand::test::RootPainter painter(qgetenv("DISPLAY"));
    if (!painter.draw(desktopPicture(width, height)))
        return 1;

    velkrand::XcbScreenGrabber project;
    velkrand::XcbScreenGrabber plain;
    plain.disableSharedMemory();
    velkrand::QtScreenGrabber qt;
    KeptSegment kept(connection, screen->root, width, height);
    std::uint64_t sink = 0;
    struct Candidate
    {
        const char *name;
        std::function<void()> grab;
        std::vector<double> times;
    };
    std::vector<Candidate> candidates {
        {"project grab (MIT-SHM)", [&] { sink += project.grabPrimaryScreen().pixel(1, 1); }, {}},
        {"raw MIT-SHM, fresh segment",
         [&] { sink += rawSharedGrab(connection, screen->root, width, height); },
         {}},
        {"Qt QScreen::grabWindow", [&] { sink += qt.grabPrimaryScreen().pixel(1, 1); }, {}},
        {"project grab, plain request", [&] { sink += plain.grabPrimaryScreen().pixel(1, 1); }, {}},
        {"kept segment, copied out", [&] { sink += kept.grab().pixel(1, 1); }, {}},
        {"raw MIT-SHM, kept segment", [&] { sink += kept.grabInPlace(); }, {}},
    };
    if (!project.usesSharedMemory())
        std::fprintf(stderr, "warning: the server offers no MIT-SHM\n");
    // Two rounds to warm up; the order turns every round, so no candidate always follows the
    // same one.
    for (int run = -2; run < runs; ++run) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Candidate &candidate = candidates[(i + std::size_t(run + 2)) % candidates.size()];
            const auto start = Clock::now();
            candidate.grab();
            // Until the server is done too: the last detach of a segment frees its pages, and
            // that may fall to the server after the picture has gone.
            std::free(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            const double ms
                = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (run >= 0)
                candidate.times.push_back(ms);
        }
    }
    std::printf("%dx%d, %d runs each, medians:\n", width, height, runs);
    for (const Candidate &candidate : candidates)
        std::printf("  %-30s %8.2f ms\n", candidate.name, median(candidate.times));
    const double ours = median(candidates[0].times);
    const double raw = median(candidates[1].times);
    const double qtTime = median(candidates[2].times);
    std::printf("  project / raw MIT-SHM           %6.2f  (at most 1.25)\n", ours / raw);
    std::printf("  Qt grab / project               %6.2f  (at least 2)\n", qtTime / ours);
    std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sink % 1000));
    return 0;
}

int runParent(int argc, char *argv[], int runs)
{
    QCoreApplication app(argc, argv);
    for (const char *size : {"1920x1080x24", "3840x2160x24"}) {
        const velkrand::test::PrivateXServer server(QString::fromLatin1(size));
        if (!server.isRunning()) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.displayName()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), QString::number(runs)});
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && std::string_view(argv[1]) == "--child")
        return runChild(argc, argv, std::max(1, std::atoi(argv[2])));
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 25;
    return runParent(argc, argv, runs);
}
