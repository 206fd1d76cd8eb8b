// SPDX-License-Identifier: MIT
#pragma once
// The X server's screen as the X11 grab sees it, without Qt, so that a small command can grab
// without loading it.

#include "Failure.h"
#include "XcbError.h"

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkrand {

// Closes a connection of our own.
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

// One output of the screen as the X server names it, its rectangle clipped to the root.
struct XcbMonitor
{
    std::string name;
    PixelRect rect;
    bool primary = false;
};

// The screen's root visual is not TrueColor: its pixel values become colours only through a
// colormap, so a picture of the values is not what the screen shows.
class ColormappedScreen : public Failure
{
public:
    using Failure::Failure;
};

// Whether the server is XWayland: its extension of that name (newer servers) or its RandR
// outputs' names tell. Its root window holds only the X clients' windows: the rest of the
// desktop reads as black there.
bool isXWayland(xcb_connection_t *connection);

// The screen $DISPLAY names (0 when it names none), which is the one Qt's connection uses.
int displayScreenNumber();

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

    // The screen's outputs, each clipped to the root, those wholly outside it left out: RandR's
    // monitors, on servers older than RandR 1.5 its outputs that show a picture, else
    // Xinerama's screens (named XINERAMA-0, XINERAMA-1...). The primary one is the monitor
    // RandR marks (else the first, as Qt takes it), or Xinerama's first screen. Empty on a
    // server without RandR or Xinerama.
    std::vector<XcbMonitor> monitors() const;
    // The primary monitor's rectangle of the root window; the whole root where monitors() marks
    // none.
    PixelRect primaryRect() const;
    PixelRect rootRect() const;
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

} // namespace velkrand
