// SPDX-License-Identifier: MIT
#include "PortalScreenGrabber.h"

#include "DesktopLayout.h"
#include "Failure.h"
#include "Messages.h"
#include "PortalPictureFolder.h"
#include "QtNative.h"
#include "SessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkrand {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The codes of a Request's Response.
constexpr uint responseSuccess = 0;
constexpr uint responseCancelled = 1; // the user cancelled or ended the interaction
constexpr uint responseEnded = 2; // the interaction ended in some other way

[[noreturn]] void throwTimeout(std::chrono::milliseconds timeout)
{
    throw Failure(QLatin1String(messages::portalTimeoutPrefix)
                  + QString::number(double(timeout.count()) / 1000.0) + QLatin1String(" seconds"));
}

// Receives the Request's Response signal on a thread of its own, so the grabbing thread can
// wait for it without running an event loop: a local event loop would still deliver the
// program's queued calls, timers and deferred deletions, and re-enter its handlers.
class ResponseCatcher : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        uint code = responseEnded;
        QVariantMap results;
    };

    std::optional<Response> waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        arrived.wait_until(lock, deadline, [this] { return response.has_value(); });
        return response;
    }

public slots:
    void handleResponse(const QDBusMessage &message)
    {
        Response received;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() >= 1)
            received.code = arguments.at(0).toUInt();
        if (arguments.size() >= 2)
            received.results = qdbus_cast<QVariantMap>(arguments.at(1));
        const std::lock_guard lock(mutex);
        if (!response)
            response = received;
        arrived.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Response> response;
};

// The catcher's thread and its subscriptions, undone on every way out.
class ResponseWait
{
public:
    explicit ResponseWait(QDBusConnection bus)
        : bus(std::move(bus))
    {
        thread.setObjectName(QStringLiteral("portal response"));
        thread.start();
        catcher.moveToThread(&thread);
    }

    ~ResponseWait()
    {
        for (const QString &path : paths)
            bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"),
                           &catcher, SLOT(handleResponse(QDBusMessage)));
        thread.quit();
        thread.wait();
    }

    ResponseWait(const ResponseWait &) = delete;
    ResponseWait &operator=(const ResponseWait &) = delete;

    bool subscribe(const QString &path)
    {
        if (paths.contains(path))
            return true;
        if (!bus.connect(portalService, path, requestInterface, QStringLiteral("Response"),
                         &catcher, SLOT(handleResponse(QDBusMessage))))
            return false;
        paths.append(path);
        return true;
    }

    ResponseCatcher catcher;

private:
    QDBusConnection bus;
    QThread thread;
    QStringList paths;
};

bool timedOut(const QDBusMessage &reply)
{
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

// Lets the portal drop a request nothing waits for any more, and take its question, if it
// shows one, off the screen.
void closeRequest(const QDBusConnection &bus, const QString &handle)
{
    bus.call(QDBusMessage::createMethodCall(portalService, handle, requestInterface,
                                            QStringLiteral("Close")),
             QDBus::NoBlock);
}

[[noreturn]] void throwCallError(const QDBusMessage &reply, std::chrono::milliseconds timeout)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        throw Failure(QStringLiteral("Cannot take a screenshot: the desktop portal service "
                                     "(org.freedesktop.portal.Desktop) is not running on the "
                                     "session bus"));
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        throw Failure(QStringLiteral("Cannot take a screenshot: the desktop portal has no "
                                     "screenshot interface (org.freedesktop.portal.Screenshot). "
                                     "Install the portal back end for your desktop: "
                                     "xdg-desktop-portal-gnome, xdg-desktop-portal-kde, "
                                     "xdg-desktop-portal-gtk, or xdg-desktop-portal-wlr "
                                     "together with one that provides the Access portal (such "
                                     "as xdg-desktop-portal-gtk); then log in again"));
    if (timedOut(reply))
        throwTimeout(timeout);
    throw Failure(QStringLiteral("The desktop portal could not take a screenshot: %1")
                      .arg(reply.errorMessage().isEmpty() ? name : reply.errorMessage()));
}

// The object path the portal gives the request: the sender's unique name without the colon
// and with dots as underscores, then our token.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Asks the portal for a screenshot without a dialog, under token at the path expected, which
// the wait listens to; returns the request's handle, where the answer comes.
QString requestScreenshot(const QDBusConnection &bus, ResponseWait &wait, const QString &token,
                          const QString &expected, std::chrono::milliseconds timeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, portalPath, screenshotInterface, QStringLiteral("Screenshot"));
    const QVariantMap options {
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("interactive"), false},
    };
    call << QString() << options;
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (timedOut(reply))
            closeRequest(bus, expected);
        throwCallError(reply, timeout);
    }
    if (!reply.arguments().isEmpty()) {
        // Portals older than handle tokens pick their own path.
        QString given = qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
        if (!given.isEmpty() && given != expected) {
            wait.subscribe(given);
            return given;
        }
    }
    return expected;
}

// How often the wait looks whether the bus is still there: nothing else tells a waiting thread
// that the bus went away, and the answer could then never come.
constexpr std::chrono::milliseconds busCheckInterval(250);

// The portal's answer to the request, by the deadline; past it the request is closed. A bus
// that goes away meanwhile ends the wait at once.
ResponseCatcher::Response awaitResponse(const QDBusConnection &bus, ResponseWait &wait,
                                        const QString &handle,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds timeout)
{
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (const auto response
            = wait.catcher.waitUntil(std::min(deadline, now + busCheckInterval)))
            return *response;
        if (!bus.isConnected())
            throw Failure(QStringLiteral("The D-Bus session bus went away while the desktop portal "
                                         "took the screenshot"));
        if (std::chrono::steady_clock::now() >= deadline) {
            closeRequest(bus, handle);
            throwTimeout(timeout);
        }
    }
}

// The pixels of the whole desktop at the largest scale of its screens: what a portal's
// picture of it holds when the screens' scales differ. Under XWayland Qt sees every screen at
// scale 1 while the compositor pictures them at its own, so twice that each way is allowed.
qint64 screenPixels()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return 0;
    qreal ratio = 1;
    for (const QScreen *screen : QGuiApplication::screens())
        ratio = std::max(ratio, screen->devicePixelRatio());
    if (qtOnXcb())
        ratio *= 2;
    const QSizeF size = QSizeF(primary->virtualGeometry().size()) * ratio;
    return qint64(size.width()) * qint64(size.height());
}

QImage loadPicture(const QVariantMap &results, const PortalPictureFolder &pictures)
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        throw Failure(QStringLiteral("The desktop portal returned no screenshot file (\"%1\")")
                          .arg(uri.toString()));
    const QString path = uri.toLocalFile();
    QImage picture = readScreenshot(path, screenPixels());
    // Only once it has been read: a file that fails stays for the user, and the message names it.
    if (isTemporaryScreenshot(path))
        QFile::remove(path);
    else
        pictures.removeIfNew(path);
    if (picture.format() != QImage::Format_RGB32)
        picture.convertTo(QImage::Format_RGB32);
    return picture;
}

bool within(const QString &path, const QString &folder)
{
    const QString base = QDir(folder).canonicalPath();
    return !base.isEmpty() && base != QLatin1String("/")
        && path.startsWith(base + QLatin1Char('/'));
}

// The primary screen's picture from the portal's answer (or the named one's), or the failure it
// tells of.
QImage screenshotFrom(const ResponseCatcher::Response &response,
                      const PortalPictureFolder &pictures,
                      const std::optional<PortalScreenGrabber::NamedScreen> &named)
{
    // We ask for no dialog, so the user had nothing to cancel: KDE's portal answers 1 for its
    // own failures too.
    if (response.code == responseCancelled)
        throw Failure(
            QStringLiteral(
                "The desktop did not take the screenshot (response 1), though this program asks "
                "for "
                "no dialog that could be cancelled. Check that the screen is not locked and that "
                "the "
                "folder the desktop saves its screenshots in exists (on KDE Plasma the Pictures "
                "folder, %1), then try again")
                .arg(QDir::toNativeSeparators(
                    QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))));
    if (response.code == responseEnded)
        throw Failure(QStringLiteral(
            "The desktop refused to take the screenshot (response 2). If it asked whether this "
            "program may take screenshots and the answer was no, it keeps that answer: every "
            "later grab fails the same way, without asking again, until screenshots are allowed "
            "for this program again in the desktop's privacy or application settings"));
    if (response.code != responseSuccess)
        throw Failure(QStringLiteral("The desktop portal could not take a screenshot "
                                     "(response %1)")
                          .arg(response.code));

    QImage picture = loadPicture(response.results, pictures);
    if (named) {
        picture = namedPart(picture, *named);
        picture.setDevicePixelRatio(named->ratio);
    } else if (const std::optional<DesktopLayout> layout = desktopLayout()) {
        picture = primaryPart(picture, layout->desktop, layout->primary, layout->primaryRatio);
        picture.setDevicePixelRatio(layout->shownRatio);
    }
    return picture;
}

} // namespace

PortalScreenGrabber::PortalScreenGrabber(std::chrono::milliseconds timeout,
                                         std::optional<NamedScreen> named)
    : timeout(timeout)
    , named(std::move(named))
{
}

QImage PortalScreenGrabber::grabPrimaryScreen()
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The request path is derived from this connection's name, so the call goes through it.
    QDBusConnection bus = connectSessionBus(QStringLiteral("velkrand-portal"),
                                            QStringLiteral("the desktop portal"));

    const QString token = QStringLiteral("velkrand%1").arg(QRandomGenerator::global()->generate());
    const QString expected = requestPath(bus, token);

    // Subscribed before the call: a quick portal answers before its reply reaches us.
    ResponseWait wait(bus);
    if (!wait.subscribe(expected))
        throw Failure(QStringLiteral("Cannot take a screenshot: cannot listen for the desktop "
                                     "portal's answer (%1)")
                          .arg(bus.lastError().message()));
    const PortalPictureFolder pictures(
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    const QString handle = requestScreenshot(bus, wait, token, expected, timeout);
    return screenshotFrom(awaitResponse(bus, wait, handle, deadline, timeout), pictures, named);
}

QImage namedPart(const QImage &picture, const PortalScreenGrabber::NamedScreen &named)
{
    const std::optional<DesktopLayout> layout = desktopLayout();
    if (!layout || !layout->desktop.contains(named.rect))
        throw Failure(QStringLiteral("The desktop portal pictures the whole desktop, and where the "
                                     "screen \"%1\" lies in it is not known here")
                          .arg(named.name));
    if (layout->desktop == named.rect)
        return picture;
    // The whole desktop at one scale, give or take the rounding, or some other picture.
    const qreal scale = qreal(picture.width()) / layout->desktop.width();
    if (qAbs(layout->desktop.height() * scale - picture.height()) > 1.0 + scale)
        throw Failure(QStringLiteral("The desktop portal pictured %1x%2 pixels, not the whole "
                                     "desktop: it cannot take the screen \"%3\" by itself")
                          .arg(picture.width())
                          .arg(picture.height())
                          .arg(named.name));
    return primaryPart(picture, layout->desktop, named.rect, named.ratio);
}

QImage primaryPart(const QImage &picture, const QRect &desktop, const QRect &primary,
                   qreal primaryRatio)
{
    const QSize primaryPixels = (QSizeF(primary.size()) * primaryRatio).toSize();
    if (picture.size() == primaryPixels || desktop == primary || desktop.isEmpty())
        return picture;
    // The whole desktop at one scale, give or take the rounding: of the picture's size, and of
    // logical sizes on fractional scales, a logical pixel at most.
    const qreal scaleX = qreal(picture.width()) / desktop.width();
    const qreal scaleY = qreal(picture.height()) / desktop.height();
    if (qAbs(desktop.height() * scaleX - picture.height()) > 1.0 + scaleX)
        return picture;
    // From the rounded edges, so the part neither shifts nor runs past the picture.
    const int left = qRound((primary.x() - desktop.x()) * scaleX);
    const int top = qRound((primary.y() - desktop.y()) * scaleY);
    const int right = qRound((primary.x() + primary.width() - desktop.x()) * scaleX);
    const int bottom = qRound((primary.y() + primary.height() - desktop.y()) * scaleY);
    QImage part
        = picture.copy(QRect(left, top, right - left, bottom - top).intersected(picture.rect()));
    // Outputs of different scales are pictured together at the highest one; the primary is
    // brought down to its own device size. A pixel more or less is rounding, left as it is.
    if (part.width() > primaryPixels.width() + 1 || part.height() > primaryPixels.height() + 1)
        return part.scaled(primaryPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return part;
}

QImage readScreenshot(const QString &path, qint64 screenPixels)
{
    const QString cannotRead = QStringLiteral("Cannot read the screenshot file %1").arg(path);
    // Without O_NONBLOCK, opening a fifo waits for a writer, for ever if none comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(cannotRead + QStringLiteral(": ")
                      + QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    struct stat status = {};
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Failure(cannotRead);
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw Failure(cannotRead + QStringLiteral(": it is not a regular file"));

    QImageReader reader(&file);
    // A portal may picture the whole desktop at the largest scale of its screens: up to twice
    // their pixels is taken. Qt's reader refuses a picture larger than its allocation limit,
    // which a big desktop passes (128 MB by default); it is raised for this read to what the
    // picture needs, at 8 bytes a pixel, the most a decoded picture takes.
    const QSize size = reader.size();
    const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
    if (pixels > 2 * screenPixels)
        throw Failure(cannotRead
                      + QStringLiteral(": the picture (%1x%2) is larger than the screens")
                            .arg(size.width())
                            .arg(size.height()));
    const int limit = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([limit] { QImageReader::setAllocationLimit(limit); });
    constexpr qint64 megabyte = qint64(1024) * 1024;
    if (limit > 0)
        QImageReader::setAllocationLimit(int(std::max<qint64>(limit, pixels * 8 / megabyte + 1)));
    QImage picture = reader.read();
    if (picture.isNull())
        throw Failure(cannotRead + QStringLiteral(": ") + reader.errorString());
    return picture;
}

bool isTemporaryScreenshot(const QString &path)
{
    const QFileInfo file(path);
    if (file.isSymLink() || !file.isFile())
        return false;
    const QString real = file.canonicalFilePath();
    if (within(real, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)))
        return false;
    const QString home = QDir(QDir::homePath()).canonicalPath();
    // The document portal's folder is left out on purpose: its files are views of files kept
    // elsewhere, and removing one removes the original (on some desktops the user's Pictures).
    for (const QString &folder : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        // A temporary folder that holds the home folder holds the user's own files too.
        if (within(home, folder) || QDir(folder).canonicalPath() == home)
            continue;
        if (within(real, folder))
            return true;
    }
    return false;
}

} // namespace velkrand

#include "PortalScreenGrabber.moc"
