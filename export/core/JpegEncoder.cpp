// SPDX-License-Identifier: MIT
// The only file that speaks to libjpeg.
#include "JpegEncoder.h"

#include "Failure.h"
#include "Messages.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define VELKRAND_HAVE_SSSE3 1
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
// error comes after it has grown.
struct MemoryDestination
{
    jpeg_destination_mgr pub; // first, as above
    JOCTET *data;
    std::size_t capacity;
    bool cannotGrow; // the error came from growing the block, not from the library's own memory
};

void startStream(j_compress_ptr cinfo)
{
    auto *destination = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    destination->pub.next_output_byte = destination->data;
    destination->pub.free_in_buffer = destination->capacity;
}

// Called only when the whole block is full; grows it and returns TRUE, or leaves by error_exit.
boolean growStream(j_compress_ptr cinfo)
{
    auto *destination = reinterpret_cast<MemoryDestination *>(cinfo->dest);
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
    destination->pub.next_output_byte = grown + used;
    destination->pub.free_in_buffer = destination->capacity - used;
    return TRUE;
}

void endStream(j_compress_ptr) { }

// Hands out the picture's rows as red-green-blue bytes, one at a time into the same buffer.
// fill returns false when the row cannot be made; it never throws.
struct RowSource
{
    bool (*fill)(void *context, JSAMPLE *row, JDIMENSION y) noexcept;
    void *context;
    JSAMPLE *row;
};

struct Settings
{
    JDIMENSION width;
    JDIMENSION height;
    int quality;
};

enum class Outcome { Finished, LibraryFailed, RowFailed };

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
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, settings->quality, TRUE);

    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        if (!rows->fill(rows->context, rows->row, cinfo->next_scanline)) {
            jpeg_destroy_compress(cinfo);
            return Outcome::RowFailed;
        }
        JSAMPROW row = rows->row;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return Outcome::Finished;
}

// ---- End of the C zone ------------------------------------------------------------------------

// Carries what fill throws across the C zone, which no exception may pass.
struct RowFeed
{
    RgbRows &rows;
    std::exception_ptr failure;

    static bool fill(void *context, JSAMPLE *row, JDIMENSION y) noexcept
    {
        auto *feed = static_cast<RowFeed *>(context);
        try {
            feed->rows.fill(row, int(y));
            return true;
        } catch (...) {
            feed->failure = std::current_exception();
            return false;
        }
    }
};

// Owns the stream's block on the C++ side of the zone.
struct StreamBlock
{
    MemoryDestination destination {};
    ~StreamBlock() { std::free(destination.data); }
};

// Large enough for a small picture in one piece; a screen's stream grows a few times.
constexpr std::size_t initialStreamCapacity = std::size_t(64) * 1024;

// 32-bit pixels 0xXXRRGGBB to red, green, blue bytes.
void xrgbToRgbPlain(const std::uint32_t *pixel, unsigned char *row, int width)
{
    for (const std::uint32_t *end = pixel + width; pixel != end; ++pixel) {
        *row++ = static_cast<unsigned char>(*pixel >> 16);
        *row++ = static_cast<unsigned char>(*pixel >> 8);
        *row++ = static_cast<unsigned char>(*pixel);
    }
}

#ifdef VELKRAND_HAVE_SSSE3
// The same, sixteen pixels at a time: three times faster than the plain loop, which would
// otherwise cost a sixth of the encoder's time for a screen.
__attribute__((target("ssse3"))) void xrgbToRgbSsse3(
    const std::uint32_t *pixel, unsigned char *row, int width)
{
    // Little-endian 0xXXRRGGBB is the bytes B, G, R, X: keep R, G, B of four pixels in the low
    // twelve bytes and clear the top four.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16, pixel += 16, row += 48) {
        const auto *in = reinterpret_cast<const __m128i *>(pixel);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in), order);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), order);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), order);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), order);
        auto *out = reinterpret_cast<__m128i *>(row);
        _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    xrgbToRgbPlain(pixel, row, width - x);
}
#endif

using XrgbConverter = void (*)(const std::uint32_t *, unsigned char *, int);

XrgbConverter fastestXrgbConverter()
{
#ifdef VELKRAND_HAVE_SSSE3
    if (__builtin_cpu_supports("ssse3"))
        return xrgbToRgbSsse3;
#endif
    return xrgbToRgbPlain;
}

} // namespace

void xrgbToRgb(const std::uint32_t *pixels, unsigned char *row, int width)
{
    static const XrgbConverter converter = fastestXrgbConverter();
    converter(pixels, row, width);
}

JpegStream encodeRgbRows(int width, int height, int quality, RgbRows &rows)
{
    if (width <= 0 || height <= 0)
        throw Failure("Nothing to save: the picture is empty");

    const std::unique_ptr<JSAMPLE[]> row(new JSAMPLE[3 * std::size_t(width)]);
    RowFeed feed {rows, {}};
    const RowSource source {RowFeed::fill, &feed, row.get()};
    StreamBlock block;
    block.destination.data = static_cast<JOCTET *>(std::malloc(initialStreamCapacity));
    if (!block.destination.data)
        throw std::bad_alloc();
    block.destination.capacity = initialStreamCapacity;
    const Settings settings {JDIMENSION(width), JDIMENSION(height), quality};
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
    stream.length = block.destination.capacity - block.destination.pub.free_in_buffer;
    stream.bytes.reset(std::exchange(block.destination.data, nullptr));
    return stream;
}

} // namespace velkrand
