// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>

#include <optional>

namespace velkrand {

// Where the primary screen lies in the whole desktop, in the units a portal's picture of the
// desktop is cut by.
struct DesktopLayout
{
    QRect desktop;
    QRect primary;
    qreal primaryRatio = 1; // device pixels per unit of primary
    qreal shownRatio = 1; // the primary screen's device pixels per pixel of the window
};

// On X11, under XWayland too, the X server's root window and its primary monitor (from RandR,
// else Xinerama's first screen), in the server's pixels: Qt scales X11 screens by the desktop's
// font resolution, and with screens of different sizes its scaled screens no longer add up to
// the desktop. Elsewhere Qt's screens, the primary being the one KDE Plasma names where it
// does. Empty without a screen.
std::optional<DesktopLayout> desktopLayout();

} // namespace velkrand
