// SPDX-License-Identifier: MIT
#pragma once
// KWin's screenshot interface on the session bus, free of Qt: the window's grab and the command
// both take KWin's picture here, through the system's D-Bus library.

#include "Descriptor.h"

#include <sys/mman.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velkrand {

// How the pixels of KWin's picture lie, by the QImage format it names.
enum class KWinPixels : std::uint8_t {
    HostWords, // 32-bit words 0xAARRGGBB in this machine's byte order (RGB32, ARGB32, ARGB32 PM)
    Rgbx, // bytes red, green, blue and one more (RGBX8888, RGBA8888, RGBA8888 PM)
    Rgb, // bytes red, green, blue (RGB888)
    Bgr, // bytes blue, green, red (BGR888)
};

// QImage's numbers for the formats KWin names, which it sends as they are.
namespace kwinformat {
inline constexpr std::uint32_t rgb32 = 4;
inline constexpr std::uint32_t argb32 = 5;
inline constexpr std::uint32_t argb32Premultiplied = 6;
inline constexpr std::uint32_t rgb888 = 13;
inline constexpr std::uint32_t rgbx8888 = 16;
inline constexpr std::uint32_t rgba8888 = 17;
inline constexpr std::uint32_t rgba8888Premultiplied = 18;
inline constexpr std::uint32_t bgr888 = 29;
} // namespace kwinformat

// A mapping's end, of size bytes.
struct Unmap
{
    std::size_t size = 0;
    void operator()(unsigned char *bytes) const { ::munmap(bytes, size); }
};

// KWin's picture of an output as its pipe brings it: what KWin announced, checked, and its rows
// read as they are asked for, so that they can be used while the rest comes. Opaque on the
// screen: the colour channels are what it shows, whatever a fourth byte holds. Made by
// captureKWinScreen().
class KWinPicture
{
public:
    struct Announced
    {
        KWinPixels pixels = KWinPixels::HostWords;
        int width = 0;
        int height = 0;
        std::int64_t stride = 0; // the last row need not be padded
        int bytesPerPixel = 0;
    };

    KWinPicture(const Announced &announced, Descriptor pipe,
                std::chrono::steady_clock::time_point deadline, std::int64_t timeoutSeconds);
    ~KWinPicture();
    KWinPicture(const KWinPicture &) = delete;
    KWinPicture &operator=(const KWinPicture &) = delete;

    KWinPixels pixels() const { return announced.pixels; }
    int width() const { return announced.width; }
    int height() const { return announced.height; }

    // Row y's pixels, read from the pipe as far as they reach by the deadline; valid until the
    // next call. Rows are asked top to bottom. Throws Failure where KWin ends the pipe before
    // they are in, or does not send them in time.
    const unsigned char *row(int y);
    // Reads what is left, to the pipe's end: throws Failure where KWin sends less or more than
    // it announced (more: its rows were not the ones read) or does not end the pipe in time.
    void end();

private:
    bool readMore();

    Announced announced;
    Descriptor pipe;
    std::chrono::steady_clock::time_point deadline;
    std::int64_t timeoutSeconds;
    std::int64_t size; // all rows, with their padding
    std::unique_ptr<unsigned char, Unmap> buffer;
    std::int64_t capacity;
    std::int64_t start = 0; // the pipe's byte at the buffer's first
    std::int64_t got = 0; // the bytes read from the pipe
    bool ended = false; // KWin closed its end
};

// How long KWin has to answer and send its picture.
inline constexpr std::chrono::seconds kwinTimeout(30);

// KWin's picture of the output it calls output, at the output's device resolution and without
// the pointer: CaptureScreen asked over a session bus connection of our own, its raw pixels to be
// read from a pipe we hand it, all by the timeout. Throws GrabRefused where KWin does not let
// this program in, offers no screenshots or sends them in a form we do not read, for the portal
// to try; Failure for everything else.
std::unique_ptr<KWinPicture> captureKWinScreen(const std::string &output,
                                               std::chrono::milliseconds timeout);

// The size of the output's own pixels in KWin's picture: KWin rounds a fractionally scaled
// output's logical size up, so that its picture at the output's own resolution can be a pixel
// wider and taller than the output's mode (outputSize), and ours is then its top left.
inline std::pair<int, int> ownPixels(const KWinPicture &picture,
                                     const std::optional<std::pair<int, int>> &outputSize)
{
    if (outputSize) {
        const int wider = picture.width() - outputSize->first;
        const int taller = picture.height() - outputSize->second;
        if (wider >= 0 && taller >= 0 && wider <= 2 && taller <= 2 && (wider || taller))
            return *outputSize;
    }
    return {picture.width(), picture.height()};
}

} // namespace velkrand
