// SPDX-License-Identifier: MIT
#include "XcbScreenGrabber.h"

#include "Failure.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace velkrand {

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

QString xErrorText(const xcb_generic_error_t &error)
{
    switch (error.error_code) {
    case XCB_ALLOC:
        return QStringLiteral("Out of system resources");
    case XCB_ACCESS:
        return QStringLiteral("The X server refused to let the screen be read");
    default:
        return QStringLiteral("The X server could not read the screen (X error %1)")
            .arg(error.error_code);
    }
}

[[noreturn]] void throwXError(xcb_connection_t *connection, xcb_generic_error_t *error)
{
    const Reply<xcb_generic_error_t> owned(error);
    if (xcb_connection_has_error(connection))
        throw Failure(QStringLiteral("The connection to the X server was lost"));
    if (!owned)
        throw Failure(QStringLiteral("Out of system resources"));
    throw Failure(xErrorText(*owned));
}

} // namespace

// A System V segment the X server writes the screen into. Created readable by its owner only,
// so no other user of the machine can read the screen through it, and marked for removal as
// soon as both sides have attached it: from then on the kernel frees it when the last
// attachment goes, even if this process dies. Every other path is undone by the destructor.
class SharedSegment
{
public:
    SharedSegment(xcb_connection_t *connection, std::size_t size)
        : connection(connection)
        , bytes(size)
    {
        id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0)
            return;
        void *mapped = shmat(id, nullptr, 0);
        if (reinterpret_cast<std::intptr_t>(mapped) == -1) // shmat's (void *) -1
            return;
        address = static_cast<unsigned char *>(mapped);
        const xcb_shm_seg_t candidate = xcb_generate_id(connection);
        xcb_generic_error_t *error = xcb_request_check(connection,
            xcb_shm_attach_checked(connection, candidate, static_cast<std::uint32_t>(id), 0));
        if (error) {
            std::free(error);
            refused = true;
            return;
        }
        segment = candidate;
        removeId();
    }

    ~SharedSegment()
    {
        dropServer();
        if (address)
            shmdt(address);
        removeId();
    }

    // Detaches the server's side while the connection still exists; the mapping stays for the
    // pictures that may still use it.
    void dropServer()
    {
        // Checked, so that the server has let go when this returns.
        if (segment && connection)
            std::free(xcb_request_check(connection, xcb_shm_detach_checked(connection, segment)));
        segment = 0;
        connection = nullptr;
    }

    SharedSegment(const SharedSegment &) = delete;
    SharedSegment &operator=(const SharedSegment &) = delete;

    bool attached() const { return segment != 0; }
    // The server could not attach our segment: it cannot see this machine's memory.
    bool serverRefused() const { return refused; }
    xcb_shm_seg_t serverSegment() const { return segment; }

    unsigned char *pixels() const { return address; }
    std::size_t size() const { return bytes; }

private:
    void removeId()
    {
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        id = -1;
    }

    xcb_connection_t *connection;
    std::size_t bytes;
    int id = -1;
    unsigned char *address = nullptr;
    xcb_shm_seg_t segment = 0;
    bool refused = false;
};

namespace {

// A picture's hold on the segment it shows.
void releaseSegment(void *hold)
{
    delete static_cast<std::shared_ptr<SharedSegment> *>(hold);
}

void freeReply(void *reply)
{
    std::free(reply);
}

} // namespace

XcbScreenGrabber::XcbScreenGrabber()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        throw Failure(QStringLiteral("Not connected to an X server"));
    connection = x11->connection();
    // Qt connects to the screen that $DISPLAY names.
    char *host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screenNumber))
        screenNumber = 0;
    std::free(host);
    inspectDisplay();
}

XcbScreenGrabber::XcbScreenGrabber(const QByteArray &displayName)
{
    connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(),
        &screenNumber);
    ownConnection = true;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
        throw Failure(QStringLiteral("Cannot open display \"%1\"")
                          .arg(QString::fromLocal8Bit(displayName.isEmpty() ? qgetenv("DISPLAY")
                                                                            : displayName)));
    }
    try {
        inspectDisplay();
    } catch (...) {
        xcb_disconnect(connection);
        throw;
    }
}

XcbScreenGrabber::~XcbScreenGrabber()
{
    // Pictures may outlive the grabber and its connection; they keep only their mappings.
    for (const std::shared_ptr<SharedSegment> &segment : segments)
        segment->dropServer();
    segments.clear();
    if (ownConnection)
        xcb_disconnect(connection);
}

void XcbScreenGrabber::inspectDisplay()
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        throw Failure(QStringLiteral("The X server has no screen %1").arg(screenNumber));
    const xcb_screen_t &screen = *screens.data;
    root = screen.root;

    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen.root_depth) {
            bitsPerPixel = formats.data->bits_per_pixel;
            scanlinePad = formats.data->scanline_pad;
        }
    }
    const xcb_visualtype_t *visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem && !visual;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen.root_visual) {
                visual = visuals.data;
                break;
            }
        }
    }
    // 0x00RRGGBB words in this machine's byte order are exactly QImage::Format_RGB32.
    const int hostOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST
                                                          : XCB_IMAGE_ORDER_MSB_FIRST;
    const bool rgb32 = visual && bitsPerPixel == 32 && scanlinePad % 32 == 0
        && (screen.root_depth == 24 || screen.root_depth == 32)
        && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00
        && visual->blue_mask == 0xff && setup->image_byte_order == hostOrder;
    if (!rgb32)
        throw Failure(QStringLiteral("The display's pixel format (depth %1, %2 bits per pixel) "
                                     "is not supported")
                          .arg(screen.root_depth)
                          .arg(bitsPerPixel));

    // Prefetch both extensions in one round trip.
    xcb_prefetch_extension_data(connection, &xcb_shm_id);
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(connection, &xcb_shm_id);
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (shm && shm->present) {
        const Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        sharedMemory = version != nullptr;
    }
    if (randr && randr->present) {
        const Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        if (version && version->major_version == 1)
            randrMinor = static_cast<int>(version->minor_version);
    }
}

QRect XcbScreenGrabber::primaryRect() const
{
    // The root's size now: RandR can change it after we connected.
    const auto geometryCookie = xcb_get_geometry(connection, root);
    std::optional<QRect> primary;
    if (randrMinor >= 5) {
        const Reply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
        if (monitors) {
            // Like Qt, take the first monitor when none is marked primary.
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const QRect rect(it.data->x, it.data->y, it.data->width, it.data->height);
                if (!primary || it.data->primary)
                    primary = rect;
                if (it.data->primary)
                    break;
            }
        }
    } else if (randrMinor >= 3) {
        const Reply<xcb_randr_get_output_primary_reply_t> output(
            xcb_randr_get_output_primary_reply(connection,
                xcb_randr_get_output_primary(connection, root), nullptr));
        if (output && output->output) {
            const Reply<xcb_randr_get_output_info_reply_t> info(
                xcb_randr_get_output_info_reply(connection,
                    xcb_randr_get_output_info(connection, output->output, XCB_CURRENT_TIME),
                    nullptr));
            if (info && info->crtc) {
                const Reply<xcb_randr_get_crtc_info_reply_t> crtc(
                    xcb_randr_get_crtc_info_reply(connection,
                        xcb_randr_get_crtc_info(connection, info->crtc, XCB_CURRENT_TIME),
                        nullptr));
                if (crtc)
                    primary = QRect(crtc->x, crtc->y, crtc->width, crtc->height);
            }
        }
    }
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, geometryCookie, &error));
    if (!geometry)
        throwXError(connection, error);
    const QRect whole(0, 0, geometry->width, geometry->height);
    // A single-screen server, or one without RandR: the whole root window.
    return primary ? primary->intersected(whole) : whole;
}

qsizetype XcbScreenGrabber::bytesPerLine(int width) const
{
    const qsizetype bits = qsizetype(width) * bitsPerPixel;
    return (bits + scanlinePad - 1) / scanlinePad * scanlinePad / 8;
}

QImage XcbScreenGrabber::grabPrimaryScreen()
{
    try {
        return grabOnce();
    } catch (...) {
        // With the server gone, unused segments have no reason to stay.
        if (xcb_connection_has_error(connection))
            std::erase_if(segments, [](const auto &kept) { return kept.use_count() == 1; });
        throw;
    }
}

QImage XcbScreenGrabber::grabOnce()
{
    if (xcb_connection_has_error(connection))
        throw Failure(QStringLiteral("The connection to the X server was lost"));
    const QRect rect = primaryRect();
    if (rect.isEmpty())
        throw Failure(QStringLiteral("Out of system resources"));
    QImage picture = sharedMemory ? grabShared(rect) : QImage();
    if (picture.isNull())
        picture = grabPlain(rect);
    if (!ownConnection) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            picture.setDevicePixelRatio(screen->devicePixelRatio());
    }
    return picture;
}

// A segment no picture uses any more, of the given size, or a new one. Memory the kernel
// hands out fresh costs a page fault per page, more than the copy itself, so segments are
// kept and reused: one for the picture on show, one for the grab that replaces it.
std::shared_ptr<SharedSegment> XcbScreenGrabber::freeSegment(std::size_t size)
{
    // Every segment a picture still shows stays listed, so that the server's side can be
    // dropped while the connection exists; of the unused ones, one of the right size is kept.
    std::shared_ptr<SharedSegment> found;
    std::erase_if(segments, [&](const std::shared_ptr<SharedSegment> &kept) {
        if (kept.use_count() != 1)
            return false;
        if (found || kept->size() != size)
            return true;
        found = kept;
        return false;
    });
    if (found)
        return found;
    auto segment = std::make_shared<SharedSegment>(connection, size);
    if (segment->attached())
        segments.push_back(segment);
    return segment;
}

// The server writes the rectangle into a shared segment, and the picture shows that memory:
// the screen is copied once, by the server. The segment stays in use until the last copy of
// the picture goes. A null result means "use the plain request".
QImage XcbScreenGrabber::grabShared(const QRect &rect)
{
    const qsizetype stride = bytesPerLine(rect.width());
    const std::size_t size = std::size_t(stride) * std::size_t(rect.height());
    const std::shared_ptr<SharedSegment> shared = freeSegment(size);
    SharedSegment &segment = *shared;
    if (!segment.attached()) {
        if (xcb_connection_has_error(connection))
            throw Failure(QStringLiteral("The connection to the X server was lost"));
        // A server that cannot see our memory never will; a local limit may pass.
        if (segment.serverRefused())
            sharedMemory = false;
        return {};
    }
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(connection,
        xcb_shm_get_image(connection, root, std::int16_t(rect.x()), std::int16_t(rect.y()),
            std::uint16_t(rect.width()), std::uint16_t(rect.height()), ~0u,
            XCB_IMAGE_FORMAT_Z_PIXMAP, segment.serverSegment(), 0),
        &error));
    if (!reply)
        throwXError(connection, error);
    if (reply->size < size)
        throw Failure(QStringLiteral("Out of system resources"));
    auto *hold = new std::shared_ptr<SharedSegment>(shared);
    QImage picture(segment.pixels(), rect.width(), rect.height(), stride, QImage::Format_RGB32,
        releaseSegment, hold);
    if (picture.isNull()) {
        releaseSegment(hold);
        throw Failure(QStringLiteral("Out of system resources"));
    }
    return picture;
}

// The reply itself becomes the picture's memory.
QImage XcbScreenGrabber::grabPlain(const QRect &rect)
{
    xcb_generic_error_t *error = nullptr;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(rect.x()),
            std::int16_t(rect.y()), std::uint16_t(rect.width()), std::uint16_t(rect.height()),
            ~0u),
        &error);
    if (!reply)
        throwXError(connection, error);
    const qsizetype stride = bytesPerLine(rect.width());
    if (xcb_get_image_data_length(reply) < stride * rect.height()) {
        std::free(reply);
        throw Failure(QStringLiteral("Out of system resources"));
    }
    QImage picture(xcb_get_image_data(reply), rect.width(), rect.height(), stride,
        QImage::Format_RGB32, freeReply, reply);
    if (picture.isNull()) {
        std::free(reply);
        throw Failure(QStringLiteral("Out of system resources"));
    }
    return picture;
}

} // namespace velkrand
