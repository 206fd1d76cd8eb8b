// SPDX-License-Identifier: MIT
#pragma once
// The X11 grab's parts that need no Qt, so that a small command can grab without loading it.

#include "Failure.h"

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace velkrand {

// A reply or error from xcb, which the caller frees with free().
struct XcbFree
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

struct XcbDisconnect
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

// A rectangle of the root window, in device pixels.
struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
};

// The screen's root visual is not TrueColor: its pixel values become colours only through a
// colormap, so a picture of the values is not what the screen shows.
class ColormappedScreen : public Failure
{
public:
    using Failure::Failure;
};

// Throws the Failure that tells the user why a request failed: the connection lost, a reply too
// big for our memory ("Out of memory"), the server out of resources or refusing to let the
// screen be read. Takes ownership of error.
[[noreturn]] void throwXError(xcb_connection_t *connection, xcb_generic_error_t *error);

// Whether the server is XWayland: its extension of that name (newer servers) or its RandR
// outputs' names tell. Its root window holds only the X clients' windows: the rest of the
// desktop reads as black there.
bool isXWayland(xcb_connection_t *connection);

// One screen of an X server as the grab sees it: its root window, its pixel layout, which must be
// TrueColor in 32-bit words 0x00RRGGBB in this machine's byte order, and whether it offers
// MIT-SHM, RandR and Xinerama.
class XcbDisplay
{
public:
    // Opens a connection of its own to name (empty: $DISPLAY).
    explicit XcbDisplay(const std::string &name);
    // Uses connection, which stays the caller's, and its screen numbered screenNumber.
    XcbDisplay(xcb_connection_t *connection, int screenNumber);
    ~XcbDisplay();
    XcbDisplay(const XcbDisplay &) = delete;
    XcbDisplay &operator=(const XcbDisplay &) = delete;

    xcb_connection_t *connection() const { return xcb; }
    // Whether the connection is this display's own (and closes with it) or the caller's.
    bool ownsConnection() const { return owned != nullptr; }
    std::uint32_t root() const { return rootWindow; }
    std::uint8_t depth() const { return rootDepth; }
    bool offersSharedMemory() const { return sharedMemory; }
    // Whether the connection broke; every later request fails.
    bool lost() const;
    // Throws the Failure that says so when it did.
    void throwIfLost() const;

    // The primary monitor's rectangle of the root window, from RandR or else from Xinerama,
    // clipped to the root; the whole root on a single-screen server, one without either, or
    // when the primary monitor lies wholly outside the root.
    PixelRect primaryRect() const;
    std::size_t bytesPerLine(int width) const;

private:
    void inspect();

    int screenNumber = 0; // before owned, whose connect sets it
    std::unique_ptr<xcb_connection_t, XcbDisconnect> owned; // null when the caller's
    xcb_connection_t *xcb = nullptr;
    std::uint32_t rootWindow = 0;
    std::uint8_t rootDepth = 0;
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool sharedMemory = false;
    int randrMinor = -1; // RandR 1.x minor version, -1 without RandR
    bool xineramaPresent = false;
};

// A System V segment the X server writes the screen into. Created readable by its owner only,
// so no other user of the machine can read the screen through it, and marked for removal as
// soon as this process has attached it: from then on the kernel frees it when the last
// attachment goes, even if this process dies. Every other path is undone by the destructor.
class SharedSegment
{
public:
    SharedSegment(xcb_connection_t *connection, std::size_t size);
    ~SharedSegment();
    SharedSegment(const SharedSegment &) = delete;
    SharedSegment &operator=(const SharedSegment &) = delete;

    // Detach the server's side while the connection still exists; the mapping stays for the
    // pictures that may still use it. detachServer() returns once the server has let go;
    // detachServerLater() lets it go in its own time, and free the memory then if we have
    // unmapped it already.
    void detachServer();
    void detachServerLater();
    // Unmaps our side. Done before the server's goes, the memory is freed by the server.
    void unmap();

    bool attached() const { return segment != 0; }
    // The server could not attach our segment: it cannot see this machine's memory.
    bool serverRefused() const { return refused; }
    std::uint32_t serverSegment() const { return segment; }

    unsigned char *pixels() const { return address; }
    std::size_t size() const { return bytes; }

private:
    void removeId();

    xcb_connection_t *connection;
    std::size_t bytes;
    int id = -1;
    unsigned char *address = nullptr;
    std::uint32_t segment = 0;
    bool refused = false;
};

} // namespace velkrand
