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

// The top left width x height of the raw pixels KWin sent, as our RGB32 picture. The words in
// our own order are taken as they are, their top bytes made 0xff (in our format too they need
// not be); the others are converted, their fourth byte left out.
QImage framePicture(const KWinFrame &frame, int width, int height)
{
    if (frame.pixels != KWinPixels::HostWords) {
        const QImage::Format format = frame.pixels == KWinPixels::Rgbx ? QImage::Format_RGBX8888
            : frame.pixels == KWinPixels::Rgb                          ? QImage::Format_RGB888
                                                                       : QImage::Format_BGR888;
        const QImage sent(frame.row(0), width, height, qsizetype(frame.stride), format);
        QImage picture = sent.convertToFormat(QImage::Format_RGB32);
        if (picture.isNull())
            throw Failure(messages::outOfMemory);
        return picture;
    }
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull())
        throw Failure(messages::outOfMemory);
    for (int y = 0; y < height; ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(frame.row(y));
        auto *to = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            to[x] = from[x] | 0xff000000u;
    }
    return picture;
}

} // namespace

KWinScreenGrabber::KWinScreenGrabber(std::chrono::milliseconds timeout, QString output,
                                     std::optional<PrimaryOutput> planned)
    : timeout(timeout)
    , output(std::move(output))
    , planned(std::move(planned))
{
}

QImage KWinScreenGrabber::grabPrimaryScreen()
{
    // KDE's primary output and its mode, asked on a connection of our own, natively and under
    // XWayland alike; the one the route rule found serves the first grab.
    PrimaryOutput primary;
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
    const KWinFrame frame = captureKWinScreen(primary.choice.name, timeout);
    const auto [width, height] = ownPixels(frame, primary.size);
    QImage picture = framePicture(frame, width, height);
    tagWithScreenRatio(picture);
    return picture;
}

} // namespace velkrand
