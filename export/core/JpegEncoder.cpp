// SPDX-License-Identifier: MIT
// The only file that speaks to libjpeg.
#include "JpegEncoder.h"

#include "Failure.h"
#include "Messages.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg-turbo's colour spaces for rows of 32-bit pixels: the library reads them itself.
#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces (JCS_EXTENSIONS) are needed"
#endif

namespace velkrand {

void JpegStream::Release::operator()(unsigned char *bytes) const noexcept
{
    std::free(bytes);
}

namespace {

// ---- The C zone -------------------------------------------------------------------------------
// libjpeg reports a fatal error by calling error_exit, which must not return; ours leaves by
// longjmp back into compress(). A longjmp skips destructors, so nothing between the setjmp and the
// library's frames may own anything: every object the zone touches is a plain C struct owned by
// the caller of compress(), and no C++ exception may pass through here.

struct ErrorManager
{
    jpeg_error_mgr pub; // first: libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
};

[[noreturn]] void leaveLibrary(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void discardMessage(j_common_ptr) { }

// Appends the stream to one block that doubles when full. The block belongs to the caller of
// compress(), which frees it on every path; jpeg_mem_dest would leak or free it twice when an
// error comes after it has grown. The library is handed the block a piece at a time, each piece's
// pages made present first in one call: a page's first touch, one at a time, costs more than
// encoding what it holds.
struct MemoryDestination
{
    jpeg_destination_mgr pub; // first, as above
    JOCTET *data;
    std::size_t capacity;
    std::size_t handed; // the bytes from data on that the library has been given
    bool cannotGrow; // the error came from growing the block, not from the library's own memory
};

constexpr std::size_t streamPiece = std::size_t(256) * 1024;

// Makes the pages of the block's next piece present and gives the piece to the library. The
// kernel only fills in pages of the block's own mapping, keeping what they hold; where it cannot
// (an older kernel), they come as they are first written.
void handNextPiece(MemoryDestination *destination)
{
    const std::size_t start = destination->handed;
    const std::size_t end = std::min(destination->capacity, start + streamPiece);
#ifdef MADV_POPULATE_WRITE
    // From the piece's first page boundary: the page before it came with the previous piece.
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    JOCTET *from = destination->data + start;
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(from) % page) % page;
    if (skip < end - start)
        madvise(from + skip, end - start - skip, MADV_POPULATE_WRITE);
#endif
    destination->pub.next_output_byte = destination->data + start;
    destination->pub.free_in_buffer = end - start;
    destination->handed = end;
}

void startStream(j_compress_ptr cinfo)
{
    auto *destination = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    destination->handed = 0;
    handNextPiece(destination);
}

// Called only when the piece handed out is full; hands out the next one, growing the block when
// it is full, and returns TRUE, or leaves by error_exit.
boolean growStream(j_compress_ptr cinfo)
{
    auto *destination = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    if (destination->handed < destination->capacity) {
        handNextPiece(destination);
        return TRUE;
    }
    const std::size_t used = destination->capacity;
    JOCTET *grown = nullptr;
    if (used <= static_cast<std::size_t>(PTRDIFF_MAX) / 2)
        grown = static_cast<JOCTET *>(std::realloc(destination->data, 2 * used));
    if (!grown) {
        destination->cannotGrow = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    destination->data = grown;
    destination->capacity = 2 * used;
    handNextPiece(destination);
    return TRUE;
}

void endStream(j_compress_ptr) { }

// Hands out the picture's rows, one at a time. row returns null when the row cannot be had; it
// never throws.
struct RowSource
{
    const JSAMPLE *(*row)(void *context, JDIMENSION y) noexcept;
    void *context;
};

struct Settings
{
    JDIMENSION width;
    JDIMENSION height;
    J_COLOR_SPACE colorSpace;
    int components;
    int quality;
};

enum class Outcome : std::uint8_t { Finished, LibraryFailed, RowFailed };

// Runs one compression from creation to destruction. Reads only its parameters after setjmp and
// never modifies them, so nothing it uses is clobbered by the longjmp.
Outcome compress(jpeg_compress_struct *cinfo, ErrorManager *errors, MemoryDestination *destination,
                 const Settings *settings, const RowSource *rows)
{
    cinfo->err = jpeg_std_error(&errors->pub);
    errors->pub.error_exit = leaveLibrary;
    errors->pub.output_message = discardMessage; // warnings and traces are not shown
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(cinfo);
        return Outcome::LibraryFailed;
    }
    jpeg_create_compress(cinfo);

    destination->pub.init_destination = startStream;
    destination->pub.empty_output_buffer = growStream;
    destination->pub.term_destination = endStream;
    cinfo->dest = &destination->pub;

    cinfo->image_width = settings->width;
    cinfo->image_height = settings->height;
    cinfo->input_components = settings->components;
    cinfo->in_color_space = settings->colorSpace;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, settings->quality, TRUE);

    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        const JSAMPLE *pixels = rows->row(rows->context, cinfo->next_scanline);
        if (!pixels) {
            jpeg_destroy_compress(cinfo);
            return Outcome::RowFailed;
        }
        // The library only reads the rows it is given; its interface just does not say const.
        JSAMPROW row = const_cast<JSAMPLE *>(pixels);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return Outcome::Finished;
}

// ---- End of the C zone ------------------------------------------------------------------------

// Carries what row throws across the C zone, which no exception may pass.
struct RowFeed
{
    PixelRows &rows;
    std::exception_ptr failure;

    static const JSAMPLE *row(void *context, JDIMENSION y) noexcept
    {
        auto *feed = static_cast<RowFeed *>(context);
        try {
            const unsigned char *pixels = feed->rows.row(int(y));
            if (!pixels)
                throw std::logic_error("no pixels for a row");
            return pixels;
        } catch (...) {
            feed->failure = std::current_exception();
            return nullptr;
        }
    }
};

// Owns the stream's block on the C++ side of the zone.
struct StreamBlock
{
    MemoryDestination destination {};
    ~StreamBlock() { std::free(destination.data); }
};

// Large enough for a small picture in one piece.
constexpr std::size_t smallestStreamCapacity = std::size_t(64) * 1024;

// Room for most pictures' streams at once: growing the block moves it (a copy, or a remap of its
// pages, which costs more than the encoding of a band), while pages never written cost nothing.
// Half a byte a pixel holds a photograph at quality 90; noise or the highest qualities grow it.
std::size_t streamCapacityFor(int width, int height)
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    return std::max(smallestStreamCapacity, pixels / 2);
}

struct ColorSpace
{
    J_COLOR_SPACE space;
    int components;
};

ColorSpace colorSpaceOf(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Rgb:
        return {JCS_RGB, 3};
    case PixelLayout::Bgr:
        return {JCS_EXT_BGR, 3};
    case PixelLayout::Rgbx:
        return {JCS_EXT_RGBX, 4};
    case PixelLayout::Bgrx:
        return {JCS_EXT_BGRX, 4};
    case PixelLayout::Xrgb:
        return {JCS_EXT_XRGB, 4};
    case PixelLayout::Xbgr:
        return {JCS_EXT_XBGR, 4};
    }
    throw std::logic_error("unknown pixel layout");
}

} // namespace

JpegStream encodeRows(int width, int height, PixelLayout layout, int quality, PixelRows &rows)
{
    if (width <= 0 || height <= 0)
        throw Failure("Nothing to save: the picture is empty");

    const ColorSpace colorSpace = colorSpaceOf(layout);
    RowFeed feed {rows, {}};
    const RowSource source {RowFeed::row, &feed};
    StreamBlock block;
    const std::size_t capacity = streamCapacityFor(width, height);
    block.destination.data = static_cast<JOCTET *>(std::malloc(capacity));
    if (!block.destination.data)
        throw std::bad_alloc();
    block.destination.capacity = capacity;
    const Settings settings {JDIMENSION(width), JDIMENSION(height), colorSpace.space,
                             colorSpace.components, quality};
    jpeg_compress_struct cinfo {};
    ErrorManager errors {};

    switch (compress(&cinfo, &errors, &block.destination, &settings, &source)) {
    case Outcome::Finished:
        break;
    case Outcome::RowFailed:
        std::rethrow_exception(feed.failure);
    case Outcome::LibraryFailed:
        if (block.destination.cannotGrow)
            throw Failure("Out of memory while expanding memory stream");
        if (errors.pub.msg_code == JERR_OUT_OF_MEMORY)
            throw Failure(messages::outOfMemory);
        throw Failure("JPEG error #" + std::to_string(errors.pub.msg_code));
    }
    JpegStream stream;
    stream.length = block.destination.handed - block.destination.pub.free_in_buffer;
    stream.bytes.reset(std::exchange(block.destination.data, nullptr));
    return stream;
}

} // namespace velkrand
