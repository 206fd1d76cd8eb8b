// SPDX-License-Identifier: MIT
#include "KWinScreenGrabber.h"

#include "CaptureRoute.h"
#include "CompositorConnection.h"
#include "Failure.h"
#include "KWinScreenshot.h"
#include "Messages.h"
#include "QtNative.h"

#include <QImage>

#include <utility>

namespace velkrand {

namespace {

static_assert(kwinformat::rgb32 == QImage::Format_RGB32
              && kwinformat::argb32 == QImage::Format_ARGB32
              && kwinformat::argb32Premultiplied == QImage::Format_ARGB32_Premultiplied
              && kwinformat::rgb888 == QImage::Format_RGB888
              && kwinformat::rgbx8888 == QImage::Format_RGBX8888
              && kwinformat::rgba8888 == QImage::Format_RGBA8888
              && kwinformat::rgba8888Premultiplied == QImage::Format_RGBA8888_Premultiplied
              && kwinformat::bgr888 == QImage::Format_BGR888);

// The top left width x height of KWin's picture, as our RGB32 picture, row by row as its pipe
// brings it. The words in our own order are taken as they are, their top bytes made 0xff (in our
// format too they need not be); of the others the colour bytes are taken.
QImage framePicture(KWinPicture &sent, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        throw Failure(messages::outOfMemory);
    for (int y = 0; y < height; ++y) {
        const unsigned char *from = sent.row(y);
        auto *to = reinterpret_cast<QRgb *>(picture.scanLine(y));
        switch (sent.pixels()) {
        case KWinPixels::HostWords:
            for (int x = 0; x < width; ++x)
                to[x] = reinterpret_cast<const QRgb *>(from)[x] | 0xff000000u;
            break;
        case KWinPixels::Rgbx:
            for (int x = 0; x < width; ++x, from += 4)
                to[x] = qRgb(from[0], from[1], from[2]);
            break;
        case KWinPixels::Rgb:
            for (int x = 0; x < width; ++x, from += 3)
                to[x] = qRgb(from[0], from[1], from[2]);
            break;
        case KWinPixels::Bgr:
            for (int x = 0; x < width; ++x, from += 3)
                to[x] = qRgb(from[2], from[1], from[0]);
            break;
        }
    }
    sent.end();
    return picture;
}

} // namespace

KWinScreenGrabber::KWinScreenGrabber(std::chrono::milliseconds timeout, QString output,
                                     std::optional<PlannedOutput> planned)
    : timeout(timeout)
    , output(std::move(output))
    , planned(std::move(planned))
{
}

QImage KWinScreenGrabber::grabPrimaryScreen()
{
    // KDE's primary output and its mode, asked on a connection of our own, natively and under
    // XWayland alike; the one the route rule found serves the first grab.
    PlannedOutput primary;
    if (!output.isEmpty()) {
        primary.choice.name = output.toStdString();
    } else if (planned) {
        primary = std::move(*planned);
        planned.reset();
    } else {
        const std::unique_ptr<CompositorConnection> compositor = CompositorConnection::connect();
        primary = findPrimaryOutput(compositor.get(), nullptr);
    }
    if (primary.choice.name.empty())
        throw GrabRefused("KWin did not say which output is the primary one");
    const std::unique_ptr<KWinPicture> sent = captureKWinScreen(primary.choice.name, timeout);
    const auto [width, height] = ownPixels(*sent, primary.size);
    QImage picture = framePicture(*sent, width, height);
    tagWithScreenRatio(picture);
    return picture;
}

} // namespace velkrand
