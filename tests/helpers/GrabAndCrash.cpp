// SPDX-License-Identifier: MIT
// Grabs a display, reports how many shared segments it holds, and dies by SIGKILL with the
// picture still alive: what a crash after the grab leaves behind.
#include "SharedSegments.h"

#include "XcbScreenGrabber.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    velkrand::XcbScreenGrabber grabber(argv[1]);
    const QImage picture = grabber.grabPrimaryScreen();
    std::printf("%d %d\n", grabber.usesSharedMemory() ? 1 : 0,
                int(velkrand::test::segmentsCreatedBy(getpid()).size()));
    std::fflush(stdout);
    std::raise(SIGKILL);
    return picture.isNull() ? 1 : 0;
}
