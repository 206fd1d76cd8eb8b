// SPDX-License-Identifier: MIT
// The velkrand command. With no arguments it is the window program, which lives in a library of
// its own loaded only then; with arguments it takes one screenshot with no window, and on X11
// loads nothing of Qt for it.
#include "OneShot.h"
#include "WindowLibrary.h"

#include "DisplayProblem.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A closed standard descriptor would be taken by the next file opened, the X connection or the
// output file, and what is meant for standard output or error would be written there. Each
// closed one gets /dev/null, open the other way, so that using it still fails (EBADF) as it
// did. False when that cannot be done.
bool fillClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as those below it are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!fillClosedStandardDescriptors())
        return 1;
    if (argc > 1)
        return velkrand::runOneShot(argc, argv);

    if (const auto problem = velkrand::displayProblem()) {
        std::fprintf(stderr, "velkrand: %s\n", problem->c_str());
        return 1;
    }
    auto *windowMain = reinterpret_cast<velkrand::WindowMain *>(
        velkrand::windowLibraryEntry(velkrand::windowMainName));
    return windowMain ? windowMain(argc, argv) : 1;
}
