// SPDX-License-Identifier: MIT
#include "PngEncoder.h"

#include "Failure.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace velkrand {

namespace {

// Writes word as four bytes, most significant first, the order PNG uses for every number.
void appendWord(std::vector<unsigned char> &out, std::uint32_t word)
{
    // Shifts of 24, 16, 8 and 0: for example, 300 (0x12C) becomes the bytes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(word >> shift));
}

// A chunk: its length, its type and data, and the CRC of those two.
void appendChunk(std::vector<unsigned char> &out, const char type[4], const unsigned char *data,
                 std::size_t size)
{
    appendWord(out, std::uint32_t(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    // The CRC covers the four type bytes and the data but not the length, so it starts at start
    // and runs size + 4 bytes; for IEND it covers the type alone.
    const uLong crc = crc32(0L, out.data() + start, uInt(size + 4));
    appendWord(out, std::uint32_t(crc));
}

} // namespace

std::vector<unsigned char> encodePng(int width, int height, const unsigned char *rgb)
{
    if (width <= 0 || height <= 0)
        throw Failure("Cannot encode an empty picture");
    // Three bytes a pixel: a 100-pixel row is 300 bytes, and row holds one more for the filter
    // byte.
    const std::size_t rowBytes = std::size_t(width) * 3;
    z_stream stream {};
    // Level 1: a screen's large flat areas shrink nearly as much as at the default, in a
    // fraction of the time.
    if (deflateInit(&stream, 1) != Z_OK)
        throw Failure("Out of memory");
    std::vector<unsigned char> compressed;
    std::vector<unsigned char> row(rowBytes + 1);
    unsigned char buffer[1 << 16];
    // The extra pass with y == height feeds no input and only asks deflate to finish, flushing
    // what it still holds.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (!last) {
            row[0] = 0; // no filter
            std::memcpy(row.data() + 1, rgb + std::size_t(y) * rowBytes, rowBytes);
            stream.next_in = row.data();
            stream.avail_in = uInt(row.size());
        }
        int result = Z_OK;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                throw Failure("Cannot compress the picture");
            }
            compressed.insert(compressed.end(), buffer,
                              buffer + (sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&stream);

    // The eight-byte signature that opens every PNG file.
    std::vector<unsigned char> png {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    appendWord(header, std::uint32_t(width));
    appendWord(header, std::uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header.data(), header.size());
    appendChunk(png, "IDAT", compressed.data(), compressed.size());
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

} // namespace velkrand
