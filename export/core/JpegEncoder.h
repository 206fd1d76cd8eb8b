// SPDX-License-Identifier: MIT
#pragma once
// The encoder itself, free of Qt, so that a small command can use it without loading Qt.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velkrand {

// How a row's pixels lie in memory, byte by byte; X is a byte the encoder skips.
enum class PixelLayout : std::uint8_t { Rgb, Bgr, Rgbx, Bgrx, Xrgb, Xbgr };

// The layout of 32-bit words 0xXXRRGGBB in this machine's byte order.
constexpr PixelLayout hostXrgb
    = std::endian::native == std::endian::little ? PixelLayout::Bgrx : PixelLayout::Xrgb;

// Hands the encoder the picture's rows, top row first, in one layout. row may throw; the
// encoding then stops and the exception reaches the caller of encodeRows.
class PixelRows
{
public:
    virtual ~PixelRows() = default;
    // Row y, width pixels, readable until the next call; the encoder only reads it.
    virtual const unsigned char *row(int y) = 0;
};

// An encoded JPEG stream, held in the memory the encoder grew it in. Move-only.
class JpegStream
{
public:
    const unsigned char *data() const { return bytes.get(); }
    std::size_t size() const { return length; }

private:
    friend JpegStream encodeRows(int width, int height, PixelLayout layout, int quality,
                                 PixelRows &rows);
    struct Release
    {
        void operator()(unsigned char *bytes) const noexcept;
    };
    std::unique_ptr<unsigned char, Release> bytes;
    std::size_t length = 0;
};

// Encodes a width x height picture whose rows lie as layout says as a baseline JFIF JPEG at
// quality (1..100), with the library's defaults otherwise, one row per call as rows supplies
// them: the library reads the pixels where they lie, so no copy of the picture is made. Throws
// Failure with "JPEG error #N" (the linked library's message code), "Out of memory", "Out of
// memory while expanding memory stream", or a refusal of an empty picture.
JpegStream encodeRows(int width, int height, PixelLayout layout, int quality, PixelRows &rows);

} // namespace velkrand
