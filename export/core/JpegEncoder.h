// SPDX-License-Identifier: MIT
#pragma once
// The encoder itself, free of Qt, so that a small command can use it without loading Qt.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velkrand {

// Hands the encoder the picture's rows, top row first, each as red, green, blue bytes. fill may
// throw; the encoding then stops and the exception reaches the caller of encodeRgbRows.
class RgbRows
{
public:
    virtual ~RgbRows() = default;
    // Writes row y (3 * width bytes) into row, a buffer reused for every row.
    virtual void fill(unsigned char *row, int y) = 0;
};

// An encoded JPEG stream, held in the memory the encoder grew it in. Move-only.
class JpegStream
{
public:
    const unsigned char *data() const { return bytes.get(); }
    std::size_t size() const { return length; }

private:
    friend JpegStream encodeRgbRows(int width, int height, int quality, RgbRows &rows);
    struct Release
    {
        void operator()(unsigned char *bytes) const noexcept;
    };
    std::unique_ptr<unsigned char, Release> bytes;
    std::size_t length = 0;
};

// Encodes a width x height picture as a baseline JFIF JPEG at quality (1..100), with the
// library's defaults otherwise, one row per call as rows supplies them, so no second copy of the
// picture is made. Throws Failure with "JPEG error #N" (the linked library's message code),
// "Out of memory", "Out of memory while expanding memory stream", or a refusal of an empty
// picture.
JpegStream encodeRgbRows(int width, int height, int quality, RgbRows &rows);

// Converts 32-bit pixels 0xXXRRGGBB in this machine's byte order to red, green, blue bytes, with
// the fastest code the processor runs.
void xrgbToRgb(const std::uint32_t *pixels, unsigned char *row, int width);

} // namespace velkrand
