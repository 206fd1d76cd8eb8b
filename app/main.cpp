// SPDX-License-Identifier: MIT
// The velkrand command. With no arguments it is the window program, which lives in a library of
// its own loaded only then; with arguments it takes one screenshot with no window, and on X11
// loads nothing of Qt for it.
#include "OneShot.h"
#include "WindowLibrary.h"

#include "DisplayProblem.h"

#include <cstdio>

int main(int argc, char *argv[])
{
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
