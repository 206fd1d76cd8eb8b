// SPDX-License-Identifier: MIT
#include "KWinScreenshot.h"

#include "Descriptor.h"
#include "Failure.h"
#include "Messages.h"
#include "SessionBusAddress.h"

#include <dbus/dbus.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

namespace velkrand {

namespace {

constexpr const char *kwinService = "org.kde.KWin.ScreenShot2";
constexpr const char *kwinPath = "/org/kde/KWin/ScreenShot2";
constexpr const char *kwinInterface = "org.kde.KWin.ScreenShot2";

struct Error
{
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error &) = delete;
    Error &operator=(const Error &) = delete;
    std::string_view name() const { return error.name ? error.name : ""; }
    std::string_view message() const { return error.message ? error.message : ""; }

    DBusError error;
};

struct CloseConnection
{
    void operator()(DBusConnection *connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, CloseConnection>;

struct UnrefMessage
{
    void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

[[noreturn]] void throwOutOfMemory()
{
    throw Failure(messages::outOfMemory);
}

// A connection of our own, which nothing else in the process reads or closes.
Connection connectSessionBus()
{
    // The window's Qt uses the library from threads of its own.
    dbus_threads_init_default();
    const std::string address = sessionBusAddress("KWin");
    Error error;
    Connection bus(dbus_connection_open_private(address.c_str(), &error.error));
    if (bus && !dbus_bus_register(bus.get(), &error.error))
        bus.reset();
    if (!bus)
        throw Failure(noSessionBus("KWin") + " (" + std::string(error.message()) + ")");
    return bus;
}

void append(DBusMessageIter *to, int type, const void *value)
{
    if (!dbus_message_iter_append_basic(to, type, value))
        throwOutOfMemory();
}

// CaptureScreen(s name, a{sv} options, h pipe): the output by KWin's name, at its device
// resolution, without the pointer.
Message captureCall(const std::string &output, int pipe)
{
    Message call(
        dbus_message_new_method_call(kwinService, kwinPath, kwinInterface, "CaptureScreen"));
    if (!call)
        throwOutOfMemory();
    DBusMessageIter arguments;
    dbus_message_iter_init_append(call.get(), &arguments);
    const char *name = output.c_str();
    append(&arguments, DBUS_TYPE_STRING, static_cast<const void *>(&name));
    DBusMessageIter options;
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options))
        throwOutOfMemory();
    for (const auto &[key, value] :
         {std::pair {"include-cursor", false}, std::pair {"native-resolution", true}}) {
        DBusMessageIter entry;
        DBusMessageIter variant;
        const dbus_bool_t flag = value;
        if (!dbus_message_iter_open_container(&options, DBUS_TYPE_DICT_ENTRY, nullptr, &entry))
            throwOutOfMemory();
        append(&entry, DBUS_TYPE_STRING, static_cast<const void *>(&key));
        if (!dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant))
            throwOutOfMemory();
        append(&variant, DBUS_TYPE_BOOLEAN, &flag);
        if (!dbus_message_iter_close_container(&entry, &variant)
            || !dbus_message_iter_close_container(&options, &entry))
            throwOutOfMemory();
    }
    if (!dbus_message_iter_close_container(&arguments, &options))
        throwOutOfMemory();
    // The message holds a copy of the descriptor of its own.
    append(&arguments, DBUS_TYPE_UNIX_FD, &pipe);
    return call;
}

// Refusals the portal may still get past: KWin's screenshot interface is not there (KWin offers
// it only while it composites with OpenGL, as KWin 6 cannot without a GPU's device), or does not
// know the output.
bool isRefusal(std::string_view name)
{
    return name == "org.kde.KWin.ScreenShot2.Error.InvalidScreen"
        || name == "org.freedesktop.DBus.Error.ServiceUnknown"
        || name == "org.freedesktop.DBus.Error.UnknownObject"
        || name == "org.freedesktop.DBus.Error.UnknownInterface"
        || name == "org.freedesktop.DBus.Error.UnknownMethod"
        || name == "org.freedesktop.DBus.Error.AccessDenied";
}

[[noreturn]] void throwCallError(const Error &error, std::chrono::milliseconds timeout)
{
    const std::string_view name = error.name();
    if (name == "org.kde.KWin.ScreenShot2.Error.NoAuthorized")
        throw GrabRefused("KWin does not let this program take screenshots itself: it lets "
                          "in only a program installed with its desktop entry");
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown")
        throw GrabRefused("KWin offers no screenshots here: it takes them only while it "
                          "composites with OpenGL");
    if (isRefusal(name))
        throw GrabRefused(std::string(error.message()));
    if (name == "org.freedesktop.DBus.Error.NoReply")
        throw Failure("KWin did not answer the screenshot request within "
                      + std::to_string(timeout.count() / 1000) + " seconds");
    throw Failure("KWin could not take the screenshot: "
                  + std::string(error.message().empty() ? name : error.message()));
}

// What KWin's answer says of the raw pixels it sends, as it says it: a QImage format, width,
// height and stride. Values of other types count as not given.
struct Announcement
{
    bool raw = true; // the form, "raw" unless it says otherwise
    std::uint32_t format = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;
};

// A number of any of the bus's integer types, converted as C++ converts it; none otherwise.
std::optional<std::int64_t> integer(DBusMessageIter *value)
{
    DBusBasicValue basic;
    switch (dbus_message_iter_get_arg_type(value)) {
    case DBUS_TYPE_BYTE:
        dbus_message_iter_get_basic(value, &basic);
        return basic.byt;
    case DBUS_TYPE_INT16:
        dbus_message_iter_get_basic(value, &basic);
        return basic.i16;
    case DBUS_TYPE_UINT16:
        dbus_message_iter_get_basic(value, &basic);
        return basic.u16;
    case DBUS_TYPE_INT32:
        dbus_message_iter_get_basic(value, &basic);
        return basic.i32;
    case DBUS_TYPE_UINT32:
        dbus_message_iter_get_basic(value, &basic);
        return basic.u32;
    case DBUS_TYPE_INT64:
        dbus_message_iter_get_basic(value, &basic);
        return basic.i64;
    case DBUS_TYPE_UINT64:
        dbus_message_iter_get_basic(value, &basic);
        return std::int64_t(basic.u64);
    default:
        return std::nullopt;
    }
}

// The answer's first argument, a{sv}; anything else announces nothing.
Announcement announcement(DBusMessageIter *results)
{
    Announcement said;
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY
        || dbus_message_iter_get_element_type(results) != DBUS_TYPE_DICT_ENTRY)
        return said;
    DBusMessageIter entries;
    dbus_message_iter_recurse(results, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&entries)) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&entries, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            continue;
        const char *key = nullptr;
        dbus_message_iter_get_basic(&entry, static_cast<void *>(&key));
        dbus_message_iter_next(&entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        const std::string_view name(key);
        if (name == "type") {
            const char *type = nullptr;
            if (dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_STRING)
                dbus_message_iter_get_basic(&value, static_cast<void *>(&type));
            said.raw = type && std::string_view(type) == "raw";
            continue;
        }
        const std::int64_t number = integer(&value).value_or(0);
        if (name == "format")
            said.format = std::uint32_t(number);
        else if (name == "width")
            said.width = std::int32_t(number);
        else if (name == "height")
            said.height = std::int32_t(number);
        else if (name == "stride")
            said.stride = number;
    }
    return said;
}

// The most a row may be padded beyond its pixels: QImage pads its rows to 4 bytes, graphics
// buffers to 256 at most. A stride beyond it is no picture's, and would have us wait for and
// hold bytes the width does not need.
constexpr std::int64_t rowPaddingAllowed = 256;

// Throws GrabRefused for a form or format we do not read, and Failure for numbers that are no
// output's picture.
KWinPicture::Announced announcedFrame(const Announcement &said)
{
    if (!said.raw)
        throw GrabRefused("KWin sent its screenshot in a form this program does not read");
    KWinPicture::Announced frame;
    // The formats an output's picture comes in: 32 or 24 bits a pixel, no palette.
    switch (said.format) {
    case kwinformat::rgb32:
    case kwinformat::argb32:
    case kwinformat::argb32Premultiplied:
        frame.pixels = KWinPixels::HostWords;
        frame.bytesPerPixel = 4;
        break;
    case kwinformat::rgbx8888:
    case kwinformat::rgba8888:
    case kwinformat::rgba8888Premultiplied:
        frame.pixels = KWinPixels::Rgbx;
        frame.bytesPerPixel = 4;
        break;
    case kwinformat::rgb888:
        frame.pixels = KWinPixels::Rgb;
        frame.bytesPerPixel = 3;
        break;
    case kwinformat::bgr888:
        frame.pixels = KWinPixels::Bgr;
        frame.bytesPerPixel = 3;
        break;
    default:
        throw GrabRefused("KWin sent its screenshot in a pixel format this program does not read ("
                          + std::to_string(int(said.format)) + ")");
    }
    frame.width = int(said.width);
    frame.height = int(said.height);
    frame.stride = said.stride;
    // A row holds its pixels and at most a little padding; the largest frame a QImage holds
    // ends the numbers that can be an output's picture.
    const std::int64_t rowBytes = std::int64_t(frame.width) * frame.bytesPerPixel;
    if (frame.width <= 0 || frame.height <= 0 || frame.stride < rowBytes
        || frame.stride > rowBytes + rowPaddingAllowed
        || frame.stride > std::numeric_limits<int>::max() / frame.height)
        throw Failure("KWin announced a screenshot of " + std::to_string(frame.width) + "x"
                      + std::to_string(frame.height) + " pixels in rows of "
                      + std::to_string(frame.stride) + " bytes");
    return frame;
}

[[noreturn]] void throwReadFailure()
{
    throw Failure(std::string("Cannot read KWin's screenshot: ") + std::strerror(errno));
}

} // namespace

std::unique_ptr<KWinPicture> captureKWinScreen(const std::string &output,
                                               std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The bus library ends a process that hands it a string that is not UTF-8; KWin would know
    // no output by such a name.
    if (!dbus_validate_utf8(output.c_str(), nullptr))
        throw GrabRefused("KWin did not say which output is the primary one");
    const Connection bus = connectSessionBus();

    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw Failure(messages::outOfSystemResources);
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    // The most a user may ask for: fewer turns between KWin's writes and our reads.
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    Message reply;
    {
        Error error;
        {
            const Message call = captureCall(output, writing.get());
            reply.reset(dbus_connection_send_with_reply_and_block(
                bus.get(), call.get(), int(timeout.count()), &error.error));
        }
        // KWin holds a copy of its own; ours (and the call's) would keep the pipe from ending.
        writing.reset();
        // The bus library ends a call on a connection that is gone as if its time were up.
        if (!reply && !dbus_connection_get_is_connected(bus.get()))
            throw Failure("The D-Bus session bus went away while KWin took the screenshot");
        if (!reply)
            throwCallError(error, timeout);
    }
    DBusMessageIter results;
    if (!dbus_message_iter_init(reply.get(), &results))
        throw Failure("KWin answered the screenshot request with nothing");
    // Its numbers are checked before anything is read: a frame we do not read is refused unread.
    return std::make_unique<KWinPicture>(announcedFrame(announcement(&results)), std::move(reading),
                                         deadline, timeout.count() / 1000);
}

KWinPicture::KWinPicture(const Announced &announced, Descriptor pipe,
                         std::chrono::steady_clock::time_point deadline,
                         std::int64_t timeoutSeconds)
    : announced(announced)
    , pipe(std::move(pipe))
    , deadline(deadline)
    , timeoutSeconds(timeoutSeconds)
    , size(announced.stride * announced.height)
    // Rows come a pipe's fill at a time: room for that and two rows. Mapped with its pages at
    // once, as each page of fresh memory is a fault when first written, which one by one cost
    // more than the reading in a virtual machine.
    , capacity(std::min(size + 1, std::int64_t(1 << 20) + 2 * announced.stride))
{
    void *mapped = ::mmap(nullptr, std::size_t(capacity), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED)
        throwOutOfMemory();
    buffer = std::unique_ptr<unsigned char, Unmap>(static_cast<unsigned char *>(mapped),
                                                   Unmap {std::size_t(capacity)});
}

KWinPicture::~KWinPicture() = default;

// Reads what KWin has written into the buffer's room, by the deadline: never more than one byte
// beyond the announced size, which tells a frame that is not the one announced. False once KWin
// has closed its end.
bool KWinPicture::readMore()
{
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wanted {pipe.get(), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&wanted, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throwReadFailure();
        if (ready == 0 && got < size)
            throw Failure("KWin did not send the screenshot within "
                          + std::to_string(timeoutSeconds) + " seconds");
        if (ready == 0)
            throw Failure("KWin did not end the screenshot's pipe within "
                          + std::to_string(timeoutSeconds) + " seconds");
        const std::int64_t room = std::min(capacity - (got - start), size + 1 - got);
        const ssize_t read = ::read(pipe.get(), buffer.get() + (got - start), std::size_t(room));
        if (read < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (read < 0)
            throwReadFailure();
        if (read == 0) {
            ended = true;
            break;
        }
        got += read;
        return true;
    }
    return false;
}

const unsigned char *KWinPicture::row(int y)
{
    const std::int64_t from = announced.stride * y;
    const std::int64_t to = from + std::int64_t(announced.width) * announced.bytesPerPixel;
    while (got < to) {
        // The rows before this one are done with: their bytes make room (all that is in, where
        // the last read ended in the padding before it).
        if (got - start == capacity) {
            const std::int64_t kept = std::min(from, got);
            std::memmove(buffer.get(), buffer.get() + (kept - start), std::size_t(got - kept));
            start = kept;
        }
        if (!readMore())
            throw Failure("KWin sent " + std::to_string(got) + " bytes of a screenshot of "
                          + std::to_string(size));
    }
    return buffer.get() + (from - start);
}

void KWinPicture::end()
{
    // What is left is only counted.
    while (got <= size) {
        start = got;
        if (!readMore())
            break;
    }
    // The last row need not be padded.
    const std::int64_t needed = announced.stride * (announced.height - 1)
        + std::int64_t(announced.width) * announced.bytesPerPixel;
    if (got < needed)
        throw Failure("KWin sent " + std::to_string(got) + " bytes of a screenshot of "
                      + std::to_string(size));
    // Rows longer than announced would be read askew: not the picture it says.
    if (got > size)
        throw Failure("KWin sent more than the " + std::to_string(size)
                      + " bytes of the screenshot it announced");
}

} // namespace velkrand
