// SPDX-License-Identifier: MIT
#pragma once

#include "ScreenGrabber.h"

#include <QRect>
#include <QString>

#include <chrono>
#include <optional>

namespace velkrand {

// The grab where a client cannot read the screen itself (Wayland, or X11 apps under XWayland):
// the desktop portal's non-interactive screenshot over the session bus. The portal writes the
// picture to a file and names it in its Response signal; the file is loaded and, when it is a
// temporary one or provably the one made for this request, removed. Without a session bus there is
// no portal: none is started. The wait blocks the calling thread, so no event of the program is
// handled until the grab ends, and gives up after the timeout.
class PortalScreenGrabber final : public ScreenGrabber
{
public:
    // A screen the user named, where the portal's picture of the whole desktop is cut instead
    // of at the primary: its rectangle in the desktop's layout (desktopLayout()) and its device
    // pixels per unit of it.
    struct NamedScreen
    {
        QString name;
        QRect rect;
        qreal ratio = 1;
    };

    // The default leaves time for a permission dialog the portal may show on first use.
    explicit PortalScreenGrabber(std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                 std::optional<NamedScreen> named = std::nullopt);

    QImage grabPrimaryScreen() override;

private:
    std::chrono::milliseconds timeout;
    std::optional<NamedScreen> named;
};

// The named screen's part of a portal picture of the whole desktop. Throws Failure where the
// desktop's layout does not show where the screen lies, or the picture is not the whole
// desktop: the portal takes no single screen by name.
QImage namedPart(const QImage &picture, const PortalScreenGrabber::NamedScreen &named);

// The primary screen's part of a portal picture. Some portals picture the whole desktop;
// desktop and primary are the screens' logical geometry. A part pictured at a higher scale than
// the primary's own (outputs of different scales) is scaled down smoothly to the primary's
// device size. A picture that is not the whole desktop at one scale is returned as it is.
QImage primaryPart(const QImage &picture, const QRect &desktop, const QRect &primary,
                   qreal primaryRatio);

// Reads the portal's picture file, which is removed only once this succeeds. Anything but a
// regular file (a fifo, a device) is refused before reading, without waiting on it. A picture
// is taken up to twice screenPixels, the whole desktop's pixels at its screens' largest scale,
// so a big desktop is read whole and a hostile file cannot ask for any memory it likes. Throws
// Failure naming the file.
QImage readScreenshot(const QString &path, qint64 screenPixels);

// Whether the portal's file is a temporary one we may remove: a regular file in the temporary
// folder. Anything else (the user's Pictures, the document portal's view of a file kept
// elsewhere) is left alone.
bool isTemporaryScreenshot(const QString &path);

} // namespace velkrand
