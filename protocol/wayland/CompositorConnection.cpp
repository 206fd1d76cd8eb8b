// SPDX-License-Identifier: MIT
#include "CompositorConnection.h"

#include "Descriptor.h"

#include "KdeOutputOrder.h"

#include "Messages.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

namespace velkrand {

namespace {

// Each global is bound at the lesser of the version the compositor offers and these. The
// screencopy listener below counts on version 3 or later ending a frame's buffer offers with
// buffer_done; below 3 the shm buffer event alone ends them.
constexpr std::uint32_t managerVersion = 3;
constexpr std::uint32_t outputVersion = 4; // the first with the output's name
constexpr std::uint32_t xdgOutputVersion = 3;
// Past this a frame is not a screen: the compositor's numbers are not taken on trust.
constexpr std::size_t largestFrame = std::size_t(1) << 31;
// The frame is read a band of about this many bytes at a time: few reads, and a buffer small
// enough that its own first touches cost little.
constexpr std::size_t bandBytes = std::size_t(256) * 1024;

// One announced wl_output, with what its events and its xdg_output's events have said. Each is
// held by unique_ptr so that the address given to both listeners stays the same while the outputs
// vector grows.
struct Output
{
    wl_output *output = nullptr;
    zxdg_output_v1 *xdg = nullptr;
    // The registry's global name, which global_remove matches to mark the output removed.
    std::uint32_t id = 0;
    // Set by wl_output's name event, or by xdg_output's name event when that one has left it
    // empty.
    std::string name;
    // wl_output's transform as sent. Odd values turn the picture a quarter, and 4 and above also
    // mirror it.
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    // Logical position and size, from xdg_output only; they stay 0 when the compositor has no xdg
    // output manager.
    int x = 0;
    int y = 0;
    int width = 0; // logical
    int height = 0;
    int modeWidth = 0; // the current mode's device pixels, before the transform
    int modeHeight = 0;
    int scale = 1; // wl_output's whole scale, where there is no logical size
    // Set by global_remove. The proxy is still destroyed in State's destructor, and removed
    // outputs are skipped everywhere else.
    bool removed = false;
};

// The four 32-bit formats with one byte per channel in either red/blue order. ScreencopyFrame::row
// swaps red and blue for the two X/ABGR ones and forces alpha opaque, so it reads any of these
// four.
bool readableFormat(std::uint32_t format)
{
    switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
        return true;
    default:
        return false;
    }
}

// A wl_shm format as its four characters, as the formats' documentation names them.
std::string formatName(std::uint32_t format)
{
    // The two most common codes get their documented names at once. Any other is spelled from its
    // four bytes, lowest byte first, with unprintable bytes shown as '?'.
    if (format == WL_SHM_FORMAT_ARGB8888)
        return "AR24";
    if (format == WL_SHM_FORMAT_XRGB8888)
        return "XR24";
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((format >> shift) & 0xff);
        name += c >= ' ' && c <= '~' ? c : '?';
    }
    return name;
}

// Builds the message from the display's stored error. EPROTO adds the protocol error code and the
// interface of the object it was raised on, any other errno adds its strerror text, and no error
// leaves the base sentence.
std::string connectionFailure(wl_display *display)
{
    const int error = wl_display_get_error(display);
    std::string message = "The connection to the Wayland compositor broke";
    if (error == EPROTO) {
        const wl_interface *interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        message += std::string(": protocol error ") + std::to_string(code) + " on "
            + (interface ? interface->name : "an object");
    } else if (error != 0) {
        message += std::string(": ") + std::strerror(error);
    }
    return message;
}

} // namespace

// Every Wayland object of one connection. Listeners get pointers into it and into its Output
// entries, so it lives on the heap for as long as the display is dispatched.
struct CompositorConnection::State
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    zxdg_output_manager_v1 *xdgManager = nullptr;
    std::vector<std::unique_ptr<Output>> outputs; // in the order the compositor announced them
    std::unique_ptr<KdeOutputOrder> kdeOrder = std::make_unique<KdeOutputOrder>();

    // Order matters: kdeOrder goes first because it binds from this registry, then each xdg_output
    // before the wl_output it describes, then the globals and registry. The display goes last,
    // since proxies must be gone before wl_display_disconnect.
    ~State()
    {
        kdeOrder.reset();
        for (const auto &output : outputs) {
            if (output->xdg)
                zxdg_output_v1_destroy(output->xdg);
            // wl_output.release exists from version 3 and also tells the compositor to drop the
            // object; before that, only the client-side proxy can be destroyed.
            if (wl_output_get_version(output->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
                wl_output_release(output->output);
            else
                wl_output_destroy(output->output);
        }
        if (xdgManager)
            zxdg_output_manager_v1_destroy(xdgManager);
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Throws the display's error as a Failure; [[noreturn]] lets callers use it where a value
    // would otherwise be returned.
    [[noreturn]] void fail() const { throw Failure(connectionFailure(display)); }

    // Sends what is queued and dispatches our events until done() holds. False when the
    // deadline passes first.
    bool dispatchUntil(const std::function<bool()> &done,
                       std::chrono::steady_clock::time_point deadline) const
    {
        // Follows libwayland's threaded read protocol. Polling is allowed only after
        // wl_display_prepare_read succeeds, and when it fails events are already queued, so they
        // are dispatched and done() is checked again. Every successful prepare is then ended by
        // exactly one read_events or cancel_read.
        const int fd = wl_display_get_fd(display);
        while (!done()) {
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    fail();
                if (done())
                    return true;
            }
            short events = POLLIN;
            // A flush failing with EAGAIN means the socket's send buffer is full. Waiting also for
            // POLLOUT wakes the loop to flush the rest on its next pass.
            if (wl_display_flush(display) < 0) {
                if (errno != EAGAIN) {
                    wl_display_cancel_read(display);
                    fail();
                }
                events |= POLLOUT;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is checked before each poll, so a deadline that has passed ends
            // the wait even while events keep arriving.
            if (left.count() <= 0) {
                wl_display_cancel_read(display);
                return false;
            }
            pollfd wait {fd, events, 0};
            // Each poll waits at most 60 seconds, which also keeps the millisecond count within
            // int. The loop works out the remaining time again, so a longer deadline is still
            // honoured.
            const int ready = ::poll(&wait, 1, int(std::min<long long>(left.count(), 60000)));
            if (ready < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                fail();
            }
            // Events are read only when input came. A timeout, an EINTR or a wake for POLLOUT
            // alone cancels the prepared read instead.
            if (ready > 0 && (wait.revents & POLLIN)) {
                if (wl_display_read_events(display) < 0)
                    fail();
            } else {
                wl_display_cancel_read(display);
            }
            // Dispatches what the read queued; the loop's condition then checks done() again.
            if (wl_display_dispatch_pending(display) < 0)
                fail();
        }
        return true;
    }

    // The compositor answers wl_display_sync only after handling every earlier request, so when it
    // fires all events those requests caused have been dispatched. On success the listener
    // destroys the callback; on timeout it is destroyed here.
    bool roundtrip(std::chrono::steady_clock::time_point deadline) const
    {
        bool done = false;
        static constexpr wl_callback_listener listener {
            [](void *data, wl_callback *callback, std::uint32_t) {
                *static_cast<bool *>(data) = true;
                wl_callback_destroy(callback);
            },
        };
        wl_callback *callback = wl_display_sync(display);
        if (!callback)
            fail();
        wl_callback_add_listener(callback, &listener, &done);
        if (dispatchUntil([&done] { return done; }, deadline))
            return true;
        wl_callback_destroy(callback);
        return false;
    }

    // The listener's entries follow xdg_output's events: logical_position, logical_size, done
    // (ignored), name and description (ignored).
    void addOutputInfo(Output &output)
    {
        static constexpr zxdg_output_v1_listener listener {
            [](void *data, zxdg_output_v1 *, std::int32_t x, std::int32_t y) {
                auto *output = static_cast<Output *>(data);
                output->x = x;
                output->y = y;
            },
            [](void *data, zxdg_output_v1 *, std::int32_t width, std::int32_t height) {
                auto *output = static_cast<Output *>(data);
                output->width = width;
                output->height = height;
            },
            [](void *, zxdg_output_v1 *) {},
            [](void *data, zxdg_output_v1 *, const char *name) {
                auto *output = static_cast<Output *>(data);
                // wl_output's own name, from version 4, is preferred: this fills the name only
                // while it is empty, and wl_output's handler overwrites it whenever it comes.
                if (output->name.empty() && name)
                    output->name = name;
            },
            [](void *, zxdg_output_v1 *, const char *) {},
        };
        output.xdg = zxdg_output_manager_v1_get_xdg_output(xdgManager, output.output);
        zxdg_output_v1_add_listener(output.xdg, &listener, &output);
    }

    // KDE's output order global is offered to kdeOrder first. Each singleton global is bound at
    // its first announcement only, while every wl_output is bound; wl_shm is bound at version 1.
    void bind(std::uint32_t id, const char *interface, std::uint32_t version)
    {
        const std::string_view name(interface);
        if (kdeOrder->bindIfOrder(registry, id, interface))
            return;
        if (name == wl_shm_interface.name && !shm) {
            shm = static_cast<wl_shm *>(wl_registry_bind(registry, id, &wl_shm_interface, 1));
        } else if (name == zwlr_screencopy_manager_v1_interface.name && !manager) {
            manager = static_cast<zwlr_screencopy_manager_v1 *>(
                wl_registry_bind(registry, id, &zwlr_screencopy_manager_v1_interface,
                                 std::min(version, managerVersion)));
        } else if (name == zxdg_output_manager_v1_interface.name && !xdgManager) {
            xdgManager = static_cast<zxdg_output_manager_v1 *>(
                wl_registry_bind(registry, id, &zxdg_output_manager_v1_interface,
                                 std::min(version, xdgOutputVersion)));
        } else if (name == wl_output_interface.name) {
            auto output = std::make_unique<Output>();
            output->id = id;
            output->output = static_cast<wl_output *>(wl_registry_bind(
                registry, id, &wl_output_interface, std::min(version, outputVersion)));
            // Entries follow wl_output's events: geometry (only the transform is kept), mode (kept
            // only for the current mode), done (ignored), scale (kept when positive), name and
            // description (ignored).
            static constexpr wl_output_listener listener {
                [](void *data, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t, const char *, const char *,
                   std::int32_t transform) { static_cast<Output *>(data)->transform = transform; },
                [](void *data, wl_output *, std::uint32_t flags, std::int32_t width,
                   std::int32_t height, std::int32_t) {
                    if (flags & WL_OUTPUT_MODE_CURRENT) {
                        static_cast<Output *>(data)->modeWidth = width;
                        static_cast<Output *>(data)->modeHeight = height;
                    }
                },
                [](void *, wl_output *) {},
                [](void *data, wl_output *, std::int32_t scale) {
                    if (scale > 0)
                        static_cast<Output *>(data)->scale = scale;
                },
                [](void *data, wl_output *, const char *name) {
                    if (name)
                        static_cast<Output *>(data)->name = name;
                },
                [](void *, wl_output *, const char *) {},
            };
            wl_output_add_listener(output->output, &listener, output.get());
            // When the xdg manager was announced before this output, its logical info is asked for
            // now. Otherwise connect() asks after the first roundtrip, once every global is known.
            if (xdgManager)
                addOutputInfo(*output);
            outputs.push_back(std::move(output));
        }
    }

    // The chosen output; the first one when the choice names none that is there, unless it
    // names one exactly.
    Output *find(const OutputChoice &choice) const
    {
        // The first output not removed, which is the fallback when nothing matches.
        Output *first = nullptr;
        for (const auto &output : outputs) {
            if (output->removed)
                continue;
            if (!first)
                first = output.get();
            // A name match wins at once. A point is used only when no name is given; it is in
            // logical coordinates, with the right and bottom edges excluded.
            if (!choice.name.empty() && output->name == choice.name)
                return output.get();
            if (choice.name.empty() && choice.point) {
                const auto [x, y] = *choice.point;
                if (x >= output->x && y >= output->y && x < output->x + output->width
                    && y < output->y + output->height)
                    return output.get();
            }
        }
        // For example, an exact choice of "DP-2" with no such output gives null, while a non-exact
        // one falls back to the first output. With no outputs left the result is null either way.
        return choice.exact && !choice.name.empty() ? nullptr : first;
    }
};

std::unique_ptr<CompositorConnection> CompositorConnection::connect()
{
    const char *name = std::getenv("WAYLAND_DISPLAY");
    const char *socket = std::getenv("WAYLAND_SOCKET");
    // With WAYLAND_SOCKET set, wl_display_connect would use that inherited socket instead of the
    // named display, so no connection is made then.
    if (!name || !*name || (socket && *socket))
        return nullptr;
    wl_display *display = wl_display_connect(name);
    if (!display)
        return nullptr;
    // From here the connection owns the display, so a throw below disconnects it through State's
    // destructor.
    std::unique_ptr<CompositorConnection> capture(new CompositorConnection(display));
    State &state = *capture->state;
    state.registry = wl_display_get_registry(display);
    static constexpr wl_registry_listener listener {
        [](void *data, wl_registry *, std::uint32_t id, const char *interface,
           std::uint32_t version) { static_cast<State *>(data)->bind(id, interface, version); },
        [](void *data, wl_registry *, std::uint32_t id) {
            // A removed output's proxy stays ours to destroy; it is simply never chosen.
            for (const auto &output : static_cast<State *>(data)->outputs) {
                if (output->id == id)
                    output->removed = true;
            }
        },
    };
    wl_registry_add_listener(state.registry, &listener, &state);
    // The globals, then what each output and KDE's output order say (binding makes them say it).
    constexpr std::chrono::seconds answerTime(5);
    const std::string silent = "The Wayland compositor did not answer within "
        + std::to_string(answerTime.count()) + " seconds";
    const auto deadline = std::chrono::steady_clock::now() + answerTime;
    if (!state.roundtrip(deadline))
        throw Failure(silent);
    // Outputs announced before the xdg manager got no xdg_output in bind(); they get one now. The
    // second roundtrip then collects the events that these and the first round's bindings cause.
    if (state.xdgManager) {
        for (const auto &output : state.outputs) {
            if (!output->xdg)
                state.addOutputInfo(*output);
        }
    }
    if (!state.roundtrip(deadline))
        throw Failure(silent);
    return capture;
}

CompositorConnection::CompositorConnection(wl_display *display)
    : state(std::make_unique<State>())
{
    state->display = display;
}

CompositorConnection::~CompositorConnection() = default;

bool CompositorConnection::offered() const
{
    // A screen copy needs the screencopy manager, wl_shm and at least one output not removed; find
    // with an empty choice returns the first such output.
    return state->manager && state->shm && state->find({});
}

bool CompositorConnection::kdeDesktop() const
{
    return state->kdeOrder->announced();
}

std::string CompositorConnection::kdePrimaryOutput() const
{
    return state->kdeOrder->first();
}

std::vector<OutputDescription> CompositorConnection::outputs() const
{
    std::vector<OutputDescription> described;
    for (const auto &output : state->outputs) {
        if (output->removed)
            continue;
        OutputDescription description;
        description.name = output->name;
        description.x = output->x;
        description.y = output->y;
        const std::optional<std::pair<int, int>> size = shownSize(output->name);
        if (size)
            std::tie(description.width, description.height) = *size;
        description.logicalWidth = output->width;
        description.logicalHeight = output->height;
        // Where both sizes are known, the scale is device over logical size: a mode 2560 wide
        // shown at logical width 1707 gives about 1.4997. Otherwise wl_output's whole scale is
        // used.
        if (description.logicalWidth > 0 && description.width > 0)
            description.scale = double(description.width) / description.logicalWidth;
        else
            description.scale = output->scale;
        described.push_back(std::move(description));
    }
    return described;
}

std::string CompositorConnection::chosenName(const OutputChoice &choice) const
{
    const Output *output = state->find(choice);
    return output ? output->name : std::string();
}

std::optional<std::pair<int, int>> CompositorConnection::shownSize(const std::string &name) const
{
    for (const auto &output : state->outputs) {
        // Only an output with this name and a known current mode counts, and the first such output
        // gives the answer.
        if (output->removed || output->name != name || output->modeWidth <= 0
            || output->modeHeight <= 0)
            continue;
        // The odd transforms turn the output by a quarter.
        if (output->transform % 2)
            return std::pair {output->modeHeight, output->modeWidth};
        return std::pair {output->modeWidth, output->modeHeight};
    }
    return std::nullopt;
}

std::unique_ptr<ScreencopyFrame> CompositorConnection::capture(const OutputChoice &choice,
                                                               std::chrono::milliseconds timeout)
{
    const Output *output = state->find(choice);
    // A missing exact output gets its own message. Otherwise null means no output is left at all,
    // which is treated as no screen copy being offered.
    if (!output && choice.exact)
        throw Failure("The Wayland compositor has no output named \"" + choice.name
                      + "\" any more");
    if (!state->manager || !state->shm || !output)
        throw GrabRefused("The Wayland compositor offers no screen copy");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The timeout is shown in whole seconds, truncated toward zero.
    const std::string late = "The Wayland compositor did not copy the screen within "
        + std::to_string(timeout.count() / 1000) + " seconds";

    // Filled by the frame listener below; dispatchUntil's conditions read its flags.
    struct Progress
    {
        bool shmOffered = false;
        std::uint32_t format = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t stride = 0;
        bool announced = false; // every buffer kind told
        bool yInverted = false;
        bool ready = false;
        bool failed = false;
    } progress;
    // Entries follow the frame's events: buffer (shm), flags, ready, failed, damage, linux_dmabuf
    // and buffer_done. Damage and dmabuf offers are ignored because only an shm buffer is read.
    static constexpr zwlr_screencopy_frame_v1_listener listener {
        [](void *data, zwlr_screencopy_frame_v1 *frame, std::uint32_t format, std::uint32_t width,
           std::uint32_t height, std::uint32_t stride) {
            auto *progress = static_cast<Progress *>(data);
            progress->shmOffered = true;
            progress->format = format;
            progress->width = width;
            progress->height = height;
            progress->stride = stride;
            // Before version 3 this is the only kind, and nothing more is announced.
            if (zwlr_screencopy_frame_v1_get_version(frame) < 3)
                progress->announced = true;
        },
        [](void *data, zwlr_screencopy_frame_v1 *, std::uint32_t flags) {
            static_cast<Progress *>(data)->yInverted
                = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
        },
        [](void *data, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t) {
            static_cast<Progress *>(data)->ready = true;
        },
        [](void *data, zwlr_screencopy_frame_v1 *) {
            static_cast<Progress *>(data)->failed = true;
        },
        [](void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t) {},
        [](void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void *data, zwlr_screencopy_frame_v1 *) {
            static_cast<Progress *>(data)->announced = true;
        },
    };

    struct Objects
    {
        zwlr_screencopy_frame_v1 *frame = nullptr;
        wl_buffer *buffer = nullptr;
        ~Objects()
        {
            if (buffer)
                wl_buffer_destroy(buffer);
            if (frame)
                zwlr_screencopy_frame_v1_destroy(frame);
        }
    } objects;
    // Without the pointer, as the X11 grab sees the screen.
    objects.frame = zwlr_screencopy_manager_v1_capture_output(state->manager, 0, output->output);
    zwlr_screencopy_frame_v1_add_listener(objects.frame, &listener, &progress);
    // This first wait ends when every buffer kind has been offered or the copy failed; the second
    // wait, below, ends at ready or failed.
    if (!state->dispatchUntil([&] { return progress.announced || progress.failed; }, deadline))
        throw Failure(late);
    if (progress.failed)
        throw Failure("The Wayland compositor could not copy the screen");
    // The compositor offered only kinds other than shm, such as dmabuf, so no memory this program
    // maps can receive the frame.
    if (!progress.shmOffered)
        throw UnreadableFrameFormat(
            "The Wayland compositor copies the screen only into graphics memory");
    if (!readableFormat(progress.format))
        throw UnreadableFrameFormat("The Wayland compositor copies the screen in a pixel format "
                                    "this program does not read ("
                                    + formatName(progress.format) + ")");
    // Each readable format takes four bytes a pixel. The bounds keep width*4 and the height within
    // int for the int fields below, and the whole frame within largestFrame.
    const std::size_t rowBytes = std::size_t(progress.width) * 4;
    if (progress.width == 0 || progress.height == 0 || progress.stride < rowBytes
        || progress.width > std::uint32_t(std::numeric_limits<int>::max() / 4)
        || progress.height > std::uint32_t(std::numeric_limits<int>::max())
        || std::size_t(progress.stride) * progress.height > largestFrame)
        throw Failure("The Wayland compositor announced a screen of "
                      + std::to_string(progress.width) + "x" + std::to_string(progress.height)
                      + " pixels, which this program cannot take");

    std::unique_ptr<ScreencopyFrame> frame(new ScreencopyFrame);
    // The size includes the last row's padding, since wl_shm buffers span stride times height.
    frame->bytes = std::size_t(progress.stride) * progress.height;
    frame->format = progress.format;
    frame->bufferWidth = int(progress.width);
    frame->bufferHeight = int(progress.height);
    frame->stride = int(progress.stride);
    // Masked to 0–7: bit 0 means a quarter turn and bit 2 a mirror.
    frame->transform = output->transform & 7;
    const bool turned = (frame->transform & 1) != 0;
    // A quarter-turned output swaps width and height: a 1080x1920 buffer at transform 1 is shown
    // as 1920x1080.
    frame->shownWidth = turned ? frame->bufferHeight : frame->bufferWidth;
    frame->shownHeight = turned ? frame->bufferWidth : frame->bufferHeight;

    // Memory the compositor writes into: a file of no name, sealed against shrinking so that
    // its side cannot cut our reads short.
    frame->file = Descriptor(memfd_create("velkrand-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int fd = frame->file.get();
    if (fd < 0)
        throw Failure(errno == ENOMEM ? messages::outOfMemory : messages::outOfSystemResources);
    // The file takes the frame's full size before the pool is made, so the buffer's whole range
    // exists.
    if (::ftruncate(fd, off_t(frame->bytes)) != 0)
        throw Failure(messages::outOfMemory);
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);

    // The buffer sits at offset 0 and covers the whole file. The pool can go at once, since the
    // buffer keeps its storage.
    wl_shm_pool *pool = wl_shm_create_pool(state->shm, fd, std::int32_t(frame->bytes));
    objects.buffer = wl_shm_pool_create_buffer(pool, 0, frame->bufferWidth, frame->bufferHeight,
                                               frame->stride, progress.format);
    wl_shm_pool_destroy(pool);
    // The compositor writes the frame into the file and then sends ready, or failed.
    zwlr_screencopy_frame_v1_copy(objects.frame, objects.buffer);
    if (!state->dispatchUntil([&] { return progress.ready || progress.failed; }, deadline))
        throw Failure(late);
    if (progress.failed)
        throw Failure("The Wayland compositor could not copy the screen");
    // The flags event comes before ready, so yInverted is final here.
    frame->yInverted = progress.yInverted;
    return frame;
}

ScreencopyFrame::~ScreencopyFrame()
{
    // The frame is mapped only when mapped() was called, as it is for turned frames.
    if (memory)
        ::munmap(memory, bytes);
}

// The stored row, read with the band around it when it is not in the buffer.
const unsigned char *ScreencopyFrame::storedRow(int stored)
{
    // Rows are cached a band at a time. With stride 7680 the band is 262144/7680 = 34 rows.
    // Reading top to bottom, a band starts at the row asked for; inverted, stored rows are asked
    // in falling order, so for stored row 1079 the band is 1046..1079.
    if (stored < bandFirst || stored >= bandFirst + bandRows) {
        const int rows = std::clamp(int(bandBytes / std::size_t(stride)), 1, bufferHeight);
        // Rows bottom to top are read in bands ending at the row asked for.
        const int first = yInverted ? std::max(0, stored - rows + 1) : stored;
        // Near the bottom the band is shorter: stored row 1071 of 1080 with 34-row bands reads 9
        // rows.
        const int count = std::min(rows, bufferHeight - first);
        const std::size_t size = std::size_t(count) * std::size_t(stride);
        band.resize(size);
        std::size_t done = 0;
        // pread may return fewer bytes, so it is repeated until the band is full. EINTR is
        // retried, while an error or end of file throws.
        while (done < size) {
            const ssize_t got = ::pread(file.get(), band.data() + done, size - done,
                                        off_t(std::size_t(first) * std::size_t(stride) + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // The band was partly overwritten, so it is marked empty before throwing and the
                // next call reads again.
                bandRows = 0;
                throw Failure(errno == ENOMEM && got < 0
                                  ? messages::outOfMemory
                                  : "Cannot read the screen the Wayland compositor copied");
            }
            done += std::size_t(got);
        }
        bandFirst = first;
        bandRows = count;
    }
    return band.data() + std::size_t(stored - bandFirst) * std::size_t(stride);
}

const unsigned char *ScreencopyFrame::rowAsStored(int y)
{
    // For a turned frame a shown row runs down a column of the buffer, so there is no stored row
    // to hand out.
    if (turned())
        return nullptr;
    // With yInverted, shown row 0 is the last stored row.
    return storedRow(yInverted ? bufferHeight - 1 - y : y);
}

// The whole frame in our memory, for reading across its rows.
const unsigned char *ScreencopyFrame::mapped()
{
    if (!memory) {
        // Maps the whole file read-only once, with its pages populated at once; the mapping stays
        // until the destructor.
        void *mapping = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, file.get(), 0);
        if (mapping == MAP_FAILED)
            throw Failure(messages::outOfMemory);
        memory = static_cast<unsigned char *>(mapping);
    }
    return memory;
}

bool ScreencopyFrame::storedRedFirst() const
{
    // wl_shm's formats are little-endian words whatever the machine.
    return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

void ScreencopyFrame::row(int y, std::uint32_t *pixels)
{
    // Every output word is 0xffRRGGBB. For the red-first formats, the low and third bytes are
    // swapped: 0x00332211 (red 0x11, green 0x22, blue 0x33) becomes 0xff112233.
    const bool swapRedBlue = storedRedFirst();
    const auto shown = [swapRedBlue](std::uint32_t word) {
        if (swapRedBlue)
            word = (word & 0x0000ff00u) | ((word & 0x000000ffu) << 16) | ((word >> 16) & 0xffu);
        return word | 0xff000000u;
    };
    // An unturned row is one stored row, read through the band cache.
    if (!turned()) {
        const unsigned char *stored = rowAsStored(y);
        for (int x = 0; x < shownWidth; ++x) {
            std::uint32_t word;
            std::memcpy(&word, stored + std::size_t(x) * 4, 4);
            pixels[x] = shown(word);
        }
        return;
    }
    // A turned row crosses every stored row, so the whole mapped frame is read.
    const unsigned char *frame = mapped();
    const auto pixel = [this, frame](int bx, int by) {
        // Row inversion is undone on the buffer row, after the transform has been undone.
        const int stored = yInverted ? bufferHeight - 1 - by : by;
        std::uint32_t word;
        std::memcpy(&word, frame + std::size_t(stored) * stride + std::size_t(bx) * 4, 4);
        return word;
    };
    // Where the shown pixel (x, y) lies in the buffer. The transform is what the compositor
    // turned the picture by to fit the panel; this undoes it.
    const bool flipped = (transform & 4) != 0;
    // A mirror is undone first on the shown column, then the rotation is. At transform 90 with
    // 1920x1080 shown, shown (0,0) reads buffer (0,1919) and shown (1919,0) reads buffer (0,0), so
    // shown row y is buffer column y read bottom to top.
    for (int x = 0; x < shownWidth; ++x) {
        const int fx = flipped ? shownWidth - 1 - x : x;
        int bx = fx;
        int by = y;
        switch (transform & 3) {
        case WL_OUTPUT_TRANSFORM_90:
            bx = y;
            by = shownWidth - 1 - fx;
            break;
        // Both axes are mirrored: shown (0,0) reads the buffer's last pixel.
        case WL_OUTPUT_TRANSFORM_180:
            bx = shownWidth - 1 - fx;
            by = shownHeight - 1 - y;
            break;
        // Shown (0,0) reads buffer column shownHeight-1, row 0.
        case WL_OUTPUT_TRANSFORM_270:
            bx = shownHeight - 1 - y;
            by = fx;
            break;
        // Transform 0, or mirroring alone, which fx has already undone, reads the buffer where the
        // pixel is shown.
        default:
            break;
        }
        pixels[x] = shown(pixel(bx, by));
    }
}

} // namespace velkrand
