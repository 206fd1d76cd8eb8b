// SPDX-License-Identifier: MIT
// A one-shot screenshot through the project's own platform and export code, as a command-line
// screenshot tool does it: grab the primary screen of $DISPLAY once and save it as a JPEG. No
// window, no pause, and no Qt: the process loads only xcb and libjpeg. The server copies the
// screen into a pixmap of ours with one request, and each row is converted and encoded as soon
// as its band is read from there, so the server's copy and our encoding run side by side while
// other clients are served. Used by end_to_end_bench.
//   grab_save FILE [QUALITY]
#include "FileReplacement.h"
#include "JpegEncoder.h"
#include "Failure.h"
#include "XcbBandedGrab.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

class GrabbedRows final : public velkrand::RgbRows
{
public:
    explicit GrabbedRows(velkrand::XcbBandedGrab &grab) : grab(grab) { }
    void fill(unsigned char *row, int y) override
    {
        velkrand::xrgbToRgb(grab.row(y), row, grab.width());
    }

private:
    velkrand::XcbBandedGrab &grab;
};

} // namespace

int main(int argc, char *argv[])
{
    const int quality = argc == 3 ? std::atoi(argv[2]) : 90;
    if (argc < 2 || argc > 3 || quality < 1 || quality > 100) {
        std::fprintf(stderr, "usage: grab_save FILE [QUALITY 1..100]\n");
        return 2;
    }
    try {
        const velkrand::XcbDisplay display {std::string()};
        velkrand::XcbBandedGrab grab(display, display.primaryRect());
        GrabbedRows rows(grab);
        const velkrand::JpegStream stream
            = velkrand::encodeRgbRows(grab.width(), grab.height(), quality, rows);
        velkrand::replaceFile(argv[1], stream.data(), stream.size());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "grab_save: Out of memory\n");
        return 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "grab_save: %s\n", failure.what());
        return 1;
    }
    return 0;
}
