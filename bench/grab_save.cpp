// SPDX-License-Identifier: MIT
// A one-shot screenshot through the project's own platform and export code, as a command-line
// screenshot tool does it: grab the primary screen of $DISPLAY once and save it as a JPEG.
// No window, no pause, no Qt application object. Used by end_to_end_bench.
//   grab_save FILE [QUALITY]
#include "export/SaveJpeg.h"
#include "platform/Failure.h"
#include "platform/XcbScreenGrabber.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

int main(int argc, char *argv[])
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: grab_save FILE [QUALITY]\n");
        return 2;
    }
    const int quality = argc == 3 ? std::atoi(argv[2]) : 90;
    try {
        velkrand::XcbScreenGrabber grabber {QByteArray()};
        velkrand::saveJpeg(grabber.grabPrimaryScreen(), quality, QString::fromLocal8Bit(argv[1]));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "grab_save: Out of memory\n");
        return 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "grab_save: %s\n", failure.what());
        return 1;
    }
    return 0;
}
