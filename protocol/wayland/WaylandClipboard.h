// SPDX-License-Identifier: MIT
#pragma once
// The Wayland clipboard (the seat's selection) held through the compositor's data control
// protocol (wlroots, KDE Plasma), free of Qt: a program with no surface may set it there.

#include "ClipboardOffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velkrand {

enum class DataControl : std::uint8_t { Offered, NotOffered, Unreachable };

// What the compositor WAYLAND_DISPLAY names answers of the data control protocol: offered, not
// offered (GNOME), or no answer at all.
DataControl compositorDataControl();

// Holds the selection of the compositor's first seat and hands the offers to every program that
// asks for one.
class WaylandClipboard
{
public:
    // Connects and sets the selection. Throws Failure when the compositor cannot be reached,
    // offers no data control, or does not take the selection.
    explicit WaylandClipboard(std::vector<ClipboardOffer> offers);
    ~WaylandClipboard();
    WaylandClipboard(const WaylandClipboard &) = delete;
    WaylandClipboard &operator=(const WaylandClipboard &) = delete;

    // Answers requests until another program sets the selection or the connection breaks.
    void serve();

    struct State;

private:
    std::unique_ptr<State> state;
};

} // namespace velkrand
