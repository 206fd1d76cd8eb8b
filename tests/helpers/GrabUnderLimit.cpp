// SPDX-License-Identifier: MIT
// Grabs $DISPLAY under an address-space limit set relative to what the process already maps,
// and prints what came of it:
//   grab_under_limit one-shot MARGIN_KB
//     the one-shot grab, on a connection of its own; prints "ok shared|plain HASH" (how the
//     rows came, and a hash of them) or "failure TEXT". MARGIN_KB 0: no limit.
//   grab_under_limit window shared|plain MARGIN_MB
//     the window's grab on Qt's connection: a first grab, then a second one under the limit,
//     printed "ok" (the same picture) or "failure TEXT"; then, with the limit lifted, "kept"
//     when the first picture still equals a new grab.
#include "XcbBandedGrab.h"
#include "XcbDisplay.h"
#include "XcbScreenGrabber.h"

#include <QGuiApplication>
#include <QImage>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace {

std::uint64_t mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

void limitAddressSpace(std::uint64_t margin)
{
    rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = mappedBytes() + margin;
    setrlimit(RLIMIT_AS, &limit);
}

void liftLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
}

// What the window's guard would show.
std::string attempt(const std::function<void()> &grab)
{
    try {
        grab();
        return {};
    } catch (const std::bad_alloc &) {
        return "Out of memory";
    } catch (const std::exception &failure) {
        return failure.what();
    }
}

int oneShot(std::uint64_t marginKilobytes)
{
    std::uint64_t hash = 14695981039346656037ull;
    bool shared = false;
    const std::string failure = attempt([&] {
        const velkrand::XcbDisplay display {std::string()};
        if (marginKilobytes)
            limitAddressSpace(marginKilobytes * 1024);
        velkrand::XcbBandedGrab grab(display, display.primaryRect());
        shared = grab.usesSharedMemory();
        for (int y = 0; y < grab.height(); ++y) {
            const std::uint32_t *row = grab.row(y);
            for (int x = 0; x < grab.width(); ++x)
                hash = (hash ^ (row[x] & 0xffffff)) * 1099511628211ull;
        }
    });
    liftLimit();
    if (failure.empty())
        std::printf("ok %s %llx\n", shared ? "shared" : "plain",
                    static_cast<unsigned long long>(hash));
    else
        std::printf("failure %s\n", failure.c_str());
    return 0;
}

int window(int argc, char *argv[], bool plain, std::uint64_t marginMegabytes)
{
    QGuiApplication application(argc, argv);
    velkrand::XcbScreenGrabber grabber;
    const QImage first = grabber.grabPrimaryScreen();
    if (plain)
        grabber.disableSharedMemory();
    QImage second;
    limitAddressSpace(marginMegabytes << 20);
    const std::string failure = attempt([&] { second = grabber.grabPrimaryScreen(); });
    liftLimit();
    if (failure.empty())
        std::printf(second == first ? "ok\n" : "different\n");
    else
        std::printf("failure %s\n", failure.c_str());
    second = QImage();
    QImage third;
    const std::string after = attempt([&] { third = grabber.grabPrimaryScreen(); });
    if (after.empty())
        std::printf(third == first ? "kept\n" : "changed\n");
    else
        std::printf("then failure %s\n", after.c_str());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "one-shot") == 0)
        return oneShot(std::strtoull(argv[2], nullptr, 10));
    if (argc == 4 && std::strcmp(argv[1], "window") == 0)
        return window(argc, argv, std::strcmp(argv[2], "plain") == 0,
                      std::strtoull(argv[3], nullptr, 10));
    return 2;
}
