// SPDX-License-Identifier: MIT
#pragma once
// A connection of our own to the Wayland compositor, with no Qt: its globals, its outputs and
// KDE's order of them, for the route rule and KWin's grab; and on it the picture of one output
// from a wlroots compositor itself (its screen copy protocol), which the command takes as it does
// on X11 and the window's grab wraps.

#include "Descriptor.h"
#include "Failure.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;

namespace velkrand {

// The compositor announced a pixel format for the frame that we do not read: another way of
// grabbing (the portal) is tried rather than a picture of wrong colours.
class UnreadableFrameFormat : public GrabRefused
{
public:
    using GrabRefused::GrabRefused;
};

// Which output is the primary one. Without a name or a point, the first output the compositor
// announces, which is the one Qt takes as its primary screen.
struct OutputChoice
{
    std::string name; // the output's name (wl_output or xdg-output), such as "HEADLESS-1"
    // Without a name: a point of the output in the compositor's logical layout, which is
    // XWayland's coordinates.
    std::optional<std::pair<int, int>> point;
    // The user named the output: no other stands in for it when it is gone.
    bool exact = false;
};

// An output as the compositor describes it.
struct OutputDescription
{
    std::string name;
    int x = 0; // its place in the compositor's logical layout
    int y = 0;
    int logicalWidth = 0; // its size there; 0 where the compositor told none
    int logicalHeight = 0;
    int width = 0; // its device pixels, turned as it shows them; 0 where it told no mode
    int height = 0;
    double scale = 1; // device pixels per logical pixel
};

// A frame the compositor copied into memory shared with us, laid out as the output shows it.
// The memory is read with pread, a band at a time, into a small buffer of ours: mapped, every
// page of a fresh frame would cost a fault when first read, which at 4K costs more than the
// encoding. Only a turned frame, read across its rows, is mapped.
class ScreencopyFrame
{
public:
    ScreencopyFrame(const ScreencopyFrame &) = delete;
    ScreencopyFrame &operator=(const ScreencopyFrame &) = delete;
    ~ScreencopyFrame();

    // The picture's size as the output shows it: its device pixels after its transform.
    int width() const { return shownWidth; }
    int height() const { return shownHeight; }
    // Whether the frame's rows need rearranging (the output is turned): rowAsStored() is then
    // null.
    bool turned() const { return transform != 0; }
    // Row y (0 at the top, as shown) as 0xffRRGGBB words in this machine's byte order, as
    // QImage's RGB32 holds them. Throws Failure when the memory cannot be read.
    void row(int y, std::uint32_t *pixels);
    // Row y as it lies in the shared memory when the frame is not turned, four bytes a pixel:
    // blue, green, red and an undefined one, or red first (storedRedFirst()); null when turned.
    // Readable until the next call. Throws Failure when the memory cannot be read.
    const unsigned char *rowAsStored(int y);
    // Whether the stored pixels' bytes are red, green, blue (XBGR8888, ABGR8888), not blue,
    // green, red.
    bool storedRedFirst() const;

private:
    friend class CompositorConnection;
    ScreencopyFrame() = default;
    const unsigned char *storedRow(int stored);
    const unsigned char *mapped();

    Descriptor file; // the memory the compositor wrote into
    unsigned char *memory = nullptr; // mapped only for a turned frame
    std::size_t bytes = 0;
    std::vector<unsigned char> band; // the stored rows read last
    int bandFirst = 0; // the stored row at the band's start
    int bandRows = 0; // the rows it holds
    std::uint32_t format = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    int stride = 0;
    int transform = 0; // wl_output_transform
    bool yInverted = false;
    int shownWidth = 0;
    int shownHeight = 0;
};

// A connection of our own to the compositor named by WAYLAND_DISPLAY. Nothing of it is
// dispatched except while it waits for its own answers, so no event of the program's other
// connections runs meanwhile.
class CompositorConnection
{
public:
    // Connects and reads the compositor's globals. Nothing when there is no compositor to
    // connect to (WAYLAND_DISPLAY unset, or a socket handed over in WAYLAND_SOCKET, which
    // belongs to whoever else connects).
    static std::unique_ptr<CompositorConnection> connect();
    ~CompositorConnection();
    CompositorConnection(const CompositorConnection &) = delete;
    CompositorConnection &operator=(const CompositorConnection &) = delete;

    // Whether the compositor offers screen copy to us, with an output and shared memory.
    bool offered() const;

    // Whether the compositor is KDE Plasma's: it announces the order of its outputs.
    bool kdeDesktop() const;
    // The first output of that order, KDE's primary one; empty elsewhere.
    std::string kdePrimaryOutput() const;
    // The outputs there are, in the order the compositor announced them.
    std::vector<OutputDescription> outputs() const;
    // The name of the output the choice takes; empty where it takes none.
    std::string chosenName(const OutputChoice &choice) const;
    // The device pixels the named output shows (its current mode, turned by its transform);
    // none when there is no such output or it told no mode.
    std::optional<std::pair<int, int>> shownSize(const std::string &name) const;

    // The next frame of the chosen output, without the pointer. Throws UnreadableFrameFormat
    // when the frame comes only in a format we do not read, and Failure when the compositor
    // fails the copy, does not answer within timeout, the connection breaks, or an output
    // named exactly is gone.
    std::unique_ptr<ScreencopyFrame> capture(const OutputChoice &choice,
                                             std::chrono::milliseconds timeout
                                             = std::chrono::seconds(10));

    struct State;

private:
    explicit CompositorConnection(wl_display *display);
    std::unique_ptr<State> state;
};

} // namespace velkrand
