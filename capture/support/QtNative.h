// SPDX-License-Identifier: MIT
#pragma once
// What the grabbers need to know of the platform Qt runs on, and Qt's own connections to it,
// asked in one place.

#include <QImage>
#include <QString>

#include <cstdint>

struct wl_display;
struct xcb_connection_t;

namespace velkrand {

// Qt runs on Wayland ("wayland", "wayland-egl"...) or on X11 ("xcb"); a platform argument such
// as "xcb:option" is not part of the name Qt reports.
bool qtOnWayland();
bool qtOnXcb();

// Qt's own X connection, or null where Qt is not on xcb.
xcb_connection_t *qtX11Connection();
// Qt's own Wayland display, or null where Qt is not on Wayland.
wl_display *qtWaylandDisplay();

// Whether Qt's connection to its display is closed, and why: libxcb closes it also when a reply
// does not fit in memory.
enum class QtDisplayState : std::uint8_t { Connected, Lost, OutOfMemory };
QtDisplayState qtDisplayState();

// The name a screen of Qt's is listed and taken by: its own, or "screen-N" for the Nth of Qt's
// screens (from 0) where Qt gives it none, as its offscreen platform does.
QString qtScreenName(int index);

// Tags a grab with the primary screen's device pixel ratio, so the window shows it at its size.
void tagWithScreenRatio(QImage &picture);

} // namespace velkrand
