// SPDX-License-Identifier: MIT
#pragma once

#include "ScreenGrabber.h"

#include <QByteArray>
#include <QRect>

#include <cstddef>
#include <memory>
#include <vector>

namespace velkrand {

// Kept out of this header so that the X11 headers stay private to the platform library.
class XcbDisplay;
class SharedSegment;

// The X11 grab: the primary monitor's rectangle of the root window, read straight into the
// picture's memory through a shared-memory segment when the server offers MIT-SHM, or with
// plain image requests band by band when it does not (a remote display) or the segment cannot
// be made or mapped (an address-space limit). The picture keeps the display's own pixel
// layout; no pixel is converted on our side. Segments are reused once no picture shows them,
// so a grab after the first two writes into memory already mapped.
class XcbScreenGrabber final : public ScreenGrabber
{
public:
    // Uses Qt's connection and tags pictures with the primary screen's device pixel ratio.
    // Call once a QGuiApplication runs on xcb. Throws Failure when the display's pixel format
    // is not one the grab can hand out as it is.
    XcbScreenGrabber();
    // Opens a connection of its own to displayName (empty: $DISPLAY); pictures get ratio 1.
    explicit XcbScreenGrabber(const QByteArray &displayName);
    ~XcbScreenGrabber() override;
    XcbScreenGrabber(const XcbScreenGrabber &) = delete;
    XcbScreenGrabber &operator=(const XcbScreenGrabber &) = delete;

    QImage grabPrimaryScreen() override;

    // Whether the next grab goes through shared memory. False when the server has no MIT-SHM
    // or refused a segment once.
    bool usesSharedMemory() const { return sharedMemory; }
    // Test seam: forces the plain image request.
    void disableSharedMemory() { sharedMemory = false; }

    // The primary monitor's rectangle of the root window, in device pixels.
    QRect primaryRect() const;
    // Grabs this rectangle of the root (the monitor the user named) instead of the primary.
    void takeRect(const QRect &rect) { chosen = rect; }

private:
    QImage grabOnce();
    std::shared_ptr<SharedSegment> freeSegment(std::size_t size);
    QImage grabShared(const QRect &rect);
    QImage grabPlain(const QRect &rect);

    std::unique_ptr<XcbDisplay> display;
    bool sharedMemory = false;
    QRect chosen; // empty for the primary monitor
    std::vector<std::shared_ptr<SharedSegment>> segments; // in use by pictures, and one spare
};

} // namespace velkrand
