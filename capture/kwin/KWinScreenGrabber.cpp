// SPDX-License-Identifier: MIT
#include "KWinScreenGrabber.h"

#include "CaptureRoute.h"
#include "CompositorConnection.h"
#include "Descriptor.h"
#include "Failure.h"
#include "Messages.h"
#include "QtNative.h"
#include "SessionBus.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QScreen>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace velkrand {

namespace {

const QString kwinService = QStringLiteral("org.kde.KWin.ScreenShot2");
const QString kwinPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kwinInterface = QStringLiteral("org.kde.KWin.ScreenShot2");

[[noreturn]] void throwReadFailure()
{
    throw Failure(QStringLiteral("Cannot read KWin's screenshot: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

// Reads what KWin writes until it closes its end, by the deadline: at most size bytes, and one
// more where it sends more than that, which tells a frame that is not the one announced.
QByteArray readAll(int fd, qint64 size, std::chrono::steady_clock::time_point deadline,
                   qint64 timeoutSeconds)
{
    // Room as it comes beyond a 4K frame, so a wrong size costs no memory unsent.
    QByteArray pixels(std::min<qint64>(size, qint64(3840) * 2160 * 4) + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got <= size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wanted {fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&wanted, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throwReadFailure();
        if (ready == 0 && got < size)
            throw Failure(QStringLiteral("KWin did not send the screenshot within %1 seconds")
                              .arg(timeoutSeconds));
        if (ready == 0)
            throw Failure(QStringLiteral("KWin did not end the screenshot's pipe within %1 "
                                         "seconds")
                              .arg(timeoutSeconds));
        if (got == pixels.size())
            pixels.resize(std::min(size + 1, got * 2));
        const ssize_t read = ::read(fd, pixels.data() + got, std::size_t(pixels.size() - got));
        if (read < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (read < 0)
            throwReadFailure();
        if (read == 0)
            break;
        got += read;
    }
    pixels.truncate(got);
    return pixels;
}

// Refusals the portal may still get past: KWin's screenshot interface is not there (KWin offers
// it only while it composites with OpenGL, as KWin 6 cannot without a GPU's device), or does not
// know the output.
bool isRefusal(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    return name == QLatin1String("org.kde.KWin.ScreenShot2.Error.InvalidScreen")
        || name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
        || name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied");
}

// What KWin's answer says of the raw pixels it sends: a QImage format, width, height and stride.
struct AnnouncedFrame
{
    QImage::Format format = QImage::Format_Invalid;
    int width = 0;
    int height = 0;
    qint64 stride = 0;
    int bytesPerPixel = 0;
};

// The most a row may be padded beyond its pixels: QImage pads its rows to 4 bytes, graphics
// buffers to 256 at most. A stride beyond it is no picture's, and would have us wait for and
// hold bytes the width does not need.
constexpr qint64 rowPaddingAllowed = 256;

// Throws GrabRefused for a form or format we do not read, and Failure for numbers that are no
// output's picture.
AnnouncedFrame announcedFrame(const QVariantMap &results)
{
    if (results.value(QStringLiteral("type"), QStringLiteral("raw")).toString()
        != QLatin1String("raw"))
        throw GrabRefused("KWin sent its screenshot in a form this program does not read");
    AnnouncedFrame frame;
    frame.format = QImage::Format(results.value(QStringLiteral("format")).toUInt());
    frame.width = results.value(QStringLiteral("width")).toInt();
    frame.height = results.value(QStringLiteral("height")).toInt();
    frame.stride = results.value(QStringLiteral("stride")).toLongLong();
    // The formats an output's picture comes in: 32 or 24 bits a pixel, no palette.
    switch (frame.format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        frame.bytesPerPixel = 4;
        break;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        frame.bytesPerPixel = 3;
        break;
    default:
        throw GrabRefused("KWin sent its screenshot in a pixel format this program does not read ("
                          + std::to_string(int(frame.format)) + ")");
    }
    // A row holds its pixels and at most a little padding; the largest frame a QImage holds
    // ends the numbers that can be an output's picture.
    const qint64 rowBytes = qint64(frame.width) * frame.bytesPerPixel;
    if (frame.width <= 0 || frame.height <= 0 || frame.stride < rowBytes
        || frame.stride > rowBytes + rowPaddingAllowed
        || frame.stride > std::numeric_limits<int>::max() / frame.height)
        throw Failure(QStringLiteral("KWin announced a screenshot of %1x%2 pixels in rows of "
                                     "%3 bytes")
                          .arg(frame.width)
                          .arg(frame.height)
                          .arg(frame.stride));
    return frame;
}

// The raw pixels KWin sent, as our RGB32 picture.
QImage framePicture(const AnnouncedFrame &frame, const QByteArray &pixels)
{
    const int width = frame.width;
    const int height = frame.height;
    // The last row need not be padded.
    const qint64 needed = frame.stride * (height - 1) + qint64(width) * frame.bytesPerPixel;
    if (pixels.size() < needed)
        throw Failure(QStringLiteral("KWin sent %1 bytes of a screenshot of %2")
                          .arg(pixels.size())
                          .arg(frame.stride * height));
    // Rows longer than announced would be read askew: not the picture it says.
    if (pixels.size() > frame.stride * height)
        throw Failure(QStringLiteral("KWin sent more than the %1 bytes of the screenshot it "
                                     "announced")
                          .arg(frame.stride * height));
    const QImage sent(reinterpret_cast<const uchar *>(pixels.constData()), width, height,
                      qsizetype(frame.stride), frame.format);
    // Opaque on the screen: the colour channels are what it shows. The words in our own order
    // are taken as they are, their top bytes made 0xff (in our format too they need not be).
    const bool ours = frame.format == QImage::Format_RGB32 || frame.format == QImage::Format_ARGB32
        || frame.format == QImage::Format_ARGB32_Premultiplied;
    QImage picture = ours ? QImage(width, height, QImage::Format_RGB32)
                          : sent.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull())
        throw Failure(messages::outOfMemory);
    if (ours) {
        for (int y = 0; y < height; ++y) {
            const auto *from = reinterpret_cast<const QRgb *>(sent.constScanLine(y));
            auto *to = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                to[x] = from[x] | 0xff000000u;
        }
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
    QDBusConnection bus
        = connectSessionBus(QStringLiteral("velkrand-kwin"), QStringLiteral("KWin"));

    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw Failure(messages::outOfSystemResources);
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    // The most a user may ask for: fewer turns between KWin's writes and our reads.
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    QDBusMessage reply;
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kwinService, kwinPath, kwinInterface,
                                                           QStringLiteral("CaptureScreen"));
        const QVariantMap options {
            {QStringLiteral("include-cursor"), false},
            {QStringLiteral("native-resolution"), true},
        };
        call << QString::fromStdString(primary.choice.name) << options
             << QVariant::fromValue(QDBusUnixFileDescriptor(writing.get()));
        reply = bus.call(call, QDBus::Block, int(timeout.count()));
    }
    // KWin holds a copy of its own; ours (and the call's) would keep the pipe from ending.
    writing.reset();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.kde.KWin.ScreenShot2.Error.NoAuthorized"))
            throw GrabRefused("KWin does not let this program take screenshots itself: it lets "
                              "in only a program installed with its desktop entry");
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            throw GrabRefused("KWin offers no screenshots here: it takes them only while it "
                              "composites with OpenGL");
        if (isRefusal(reply))
            throw GrabRefused(reply.errorMessage().toStdString());
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            throw Failure(QStringLiteral("KWin did not answer the screenshot request within %1 "
                                         "seconds")
                              .arg(timeout.count() / 1000));
        throw Failure(
            QStringLiteral("KWin could not take the screenshot: %1")
                .arg(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage()));
    }
    if (reply.arguments().isEmpty())
        throw Failure(QStringLiteral("KWin answered the screenshot request with nothing"));
    // Its numbers are checked before anything is read: a frame we do not read is refused unread.
    const AnnouncedFrame frame = announcedFrame(qdbus_cast<QVariantMap>(reply.arguments().at(0)));
    const QByteArray pixels
        = readAll(reading.get(), frame.stride * frame.height, deadline, timeout.count() / 1000);
    QImage picture = framePicture(frame, pixels);
    // KWin rounds a fractionally scaled output's logical size up, so its picture at the output's
    // own resolution can be a pixel wider and taller than the output: ours is its top left.
    if (primary.size) {
        const auto [width, height] = *primary.size;
        const QSize over = picture.size() - QSize(width, height);
        if (over.width() >= 0 && over.height() >= 0 && over.width() <= 2 && over.height() <= 2
            && !over.isNull())
            picture = picture.copy(0, 0, width, height);
    }
    tagWithScreenRatio(picture);
    return picture;
}

} // namespace velkrand
