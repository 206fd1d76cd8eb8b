// SPDX-License-Identifier: MIT
#include "XcbDisplay.h"

#include "Failure.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinerama.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velkrand {

namespace {

// XWayland's own extension, which the X server of a Wayland desktop has; as libxcb's own
// extensions are, so that libxcb keeps the server's answer for the connection.
xcb_extension_t xwaylandExtension = {"XWAYLAND", 0};

// Names a visual class for an error message; any value but the five listed, DirectColor included,
// reads as DirectColor.
const char *visualClassName(std::uint8_t visualClass)
{
    switch (visualClass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY:
        return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE:
        return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR:
        return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
        return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR:
        return "TrueColor";
    default:
        return "DirectColor";
    }
}

// Overlap of two rectangles given as origin and size; an empty PixelRect when they miss or only
// touch. Example: {0,0,1920,1080} and {1800,0,1920,1080} give {1800,0,120,1080}.
PixelRect intersected(const PixelRect &a, const PixelRect &b)
{
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

} // namespace

// Connects to the named display, or to $DISPLAY when the name is empty, and stores in screenNumber
// the screen the name asks for.
XcbDisplay::XcbDisplay(const std::string &name)
    : owned(xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber))
    , xcb(owned.get())
{
    if (xcb_connection_has_error(xcb)) {
        // The message shows the name that was tried, which for an empty name is $DISPLAY, or
        // nothing when that is unset.
        const char *shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
        throw Failure(std::string("Cannot open display \"") + (shown ? shown : "") + "\"");
    }
    inspect();
}

// Takes a connection opened elsewhere: owned is not set here, so this object does not close it.
XcbDisplay::XcbDisplay(xcb_connection_t *connection, int screenNumber)
    : screenNumber(screenNumber)
    , xcb(connection)
{
    inspect();
}

XcbDisplay::~XcbDisplay() = default;

// Reads libxcb's error flag for the connection, without a round trip.
bool XcbDisplay::lost() const
{
    return xcb_connection_has_error(xcb) != 0;
}

void XcbDisplay::throwIfLost() const
{
    if (lost())
        throwConnectionFailure(xcb);
}

// The screen number from $DISPLAY, as 1 for ":0.1"; 0 when the variable is unset or cannot be
// parsed. The host string xcb_parse_display allocates is freed, and free on null does nothing.
int displayScreenNumber()
{
    char *host = nullptr;
    int number = 0;
    int screenNumber = 0;
    if (!xcb_parse_display(nullptr, &host, &number, &screenNumber))
        screenNumber = 0;
    std::free(host);
    return screenNumber;
}

// Two tests, cheaper first: the XWAYLAND extension as the server reports it, then RandR output
// names that start with XWAYLAND. No request is sent to an extension the server does not list.
bool isXWayland(xcb_connection_t *connection)
{
    // Asked with the other extensions when the display was inspected: libxcb keeps the answer.
    const xcb_query_extension_reply_t *extension
        = xcb_get_extension_data(connection, &xwaylandExtension);
    if (extension && extension->present)
        return true;
    // Older servers have no such extension, and their vendor string is the one Xorg's has; the
    // outputs they make for the compositor's are named XWAYLAND0, XWAYLAND1...
    // libxcb closes the connection, which may be Qt's, on a request of an extension the server
    // lacks; and RandR asks every client to say first which version it speaks. The server reads
    // requests in order, so the version is told before the resources are asked for, in the
    // same round trip; a server too old for them answers the second with an error.
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    // Without RandR no output can be named, so the server is taken as not XWayland.
    if (!randr || !randr->present)
        return false;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screens.rem)
        return false;
    // GetScreenResourcesCurrent came with RandR 1.3, hence the version asked for here and checked
    // below.
    const auto versionCookie = xcb_randr_query_version(connection, 1, 3);
    const auto resourcesCookie
        = xcb_randr_get_screen_resources_current(connection, screens.data->root);
    const XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, versionCookie, nullptr));
    xcb_generic_error_t *error = nullptr;
    const XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(connection, resourcesCookie, &error));
    // The error from a server too old is expected and only freed; the reply is then null and the
    // test answers false.
    std::free(error);
    if (!version || version->major_version != 1 || version->minor_version < 3 || !resources)
        return false;
    const xcb_randr_output_t *outputs
        = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    // Every output asked for at once: one round trip, however many outputs there are.
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    // max keeps a negative count from turning into a huge size_t.
    cookies.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        cookies.push_back(
            xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp));
    bool named = false;
    for (const auto &cookie : cookies) {
        const XcbReply<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(connection, cookie, nullptr));
        // After a match the remaining replies are still collected, so that none is left waiting in
        // libxcb, but they are not read.
        if (!info || named)
            continue;
        const std::string_view output(
            reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
            static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        // The extension's name is also the prefix of such outputs: XWAYLAND0 matches.
        named = output.starts_with(std::string_view(xwaylandExtension.name));
    }
    return named;
}

// Finds the chosen screen, requires 32-bit 0x00RRGGBB pixels in host byte order on a TrueColor
// visual, then learns which of MIT-SHM, RandR and Xinerama the server has. Both constructors call
// it.
void XcbDisplay::inspect()
{
    const xcb_setup_t *setup = xcb_get_setup(xcb);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        throw Failure("The X server has no screen " + std::to_string(screenNumber));
    const xcb_screen_t &screen = *screens.data;
    rootWindow = screen.root;
    rootDepth = screen.root_depth;

    // The last pixmap format listed for the root depth gives the bits per pixel and scanline pad
    // that images of the root use.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == screen.root_depth) {
            bitsPerPixel = formats.data->bits_per_pixel;
            scanlinePad = formats.data->scanline_pad;
        }
    }
    const xcb_visualtype_t *visual = nullptr;
    // The root visual is searched for under every allowed depth; the outer loop stops once it is
    // found.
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
    // 0x00RRGGBB words in this machine's byte order: what the picture and the encoder read.
    const int hostOrder = std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                     : XCB_IMAGE_ORDER_MSB_FIRST;
    // Example: a usual desktop with depth 24, 32 bits per pixel, pad 32 and masks ff0000, ff00 and
    // ff passes on a little-endian host only when the server also sends images LSB first.
    const bool rgb32 = visual && bitsPerPixel == 32 && scanlinePad % 32 == 0
        && (screen.root_depth == 24 || screen.root_depth == 32) && visual->red_mask == 0xff0000
        && visual->green_mask == 0xff00 && visual->blue_mask == 0xff
        && setup->image_byte_order == hostOrder;
    if (!rgb32)
        throw Failure("The display's pixel format (depth " + std::to_string(screen.root_depth)
                      + ", " + std::to_string(bitsPerPixel) + " bits per pixel) is not supported");
    // A DirectColor screen shows its pixel values through a colormap: the values are not the
    // colours on the screen.
    if (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
        throw ColormappedScreen(std::string("The display's visual class (")
                                + visualClassName(visual->_class)
                                + ") is not supported, only TrueColor");

    // Prefetch the extensions in one round trip.
    xcb_prefetch_extension_data(xcb, &xcb_shm_id);
    xcb_prefetch_extension_data(xcb, &xcb_randr_id);
    xcb_prefetch_extension_data(xcb, &xcb_xinerama_id);
    xcb_prefetch_extension_data(xcb, &xwaylandExtension);
    // These wait for the prefetched answers; XWAYLAND's stays in libxcb's cache for isXWayland.
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(xcb, &xcb_shm_id);
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(xcb, &xcb_randr_id);
    const xcb_query_extension_reply_t *xinerama = xcb_get_extension_data(xcb, &xcb_xinerama_id);
    xineramaPresent = xinerama && xinerama->present;
    // Both version queries go out before either reply is read, sharing a round trip; a zero
    // sequence marks a query not sent.
    const auto shmVersion
        = shm && shm->present ? xcb_shm_query_version(xcb) : xcb_shm_query_version_cookie_t {0};
    const auto randrVersion = randr && randr->present ? xcb_randr_query_version(xcb, 1, 5)
                                                      : xcb_randr_query_version_cookie_t {0};
    if (shmVersion.sequence) {
        const XcbReply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(xcb, shmVersion, nullptr));
        // MIT-SHM counts as usable when its version query is answered at all.
        sharedMemory = version != nullptr;
    }
    if (randrVersion.sequence) {
        const XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(xcb, randrVersion, nullptr));
        // Only a RandR 1.x answer sets randrMinor, which monitors() tests against 3 and 5.
        if (version && version->major_version == 1)
            randrMinor = static_cast<int>(version->minor_version);
    }
}

// One round trip per call; a failed reply throws with the server's error.
PixelRect XcbDisplay::rootRect() const
{
    // The root's size now: RandR can change it after we connected.
    xcb_generic_error_t *error = nullptr;
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, rootWindow), &error));
    if (!geometry)
        throwXError(xcb, error);
    return {0, 0, geometry->width, geometry->height};
}

// Lists monitors from RandR 1.5 monitors, else RandR 1.3 outputs that have a CRTC, with Xinerama
// screens when nothing gives a primary or RandR gave none; each is then clipped to the current
// root and the empty ones dropped.
std::vector<XcbMonitor> XcbDisplay::monitors() const
{
    const auto geometryCookie = xcb_get_geometry(xcb, rootWindow);
    std::vector<XcbMonitor> found;
    if (randrMinor >= 5) {
        const XcbReply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(xcb, xcb_randr_get_monitors(xcb, rootWindow, 1), nullptr));
        std::vector<xcb_get_atom_name_cookie_t> names;
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                found.push_back({{},
                                 {it.data->x, it.data->y, it.data->width, it.data->height},
                                 it.data->primary != 0});
                // Monitor names are atoms; every name is asked for before any reply is read, and
                // names[i] belongs to found[i] since both are pushed together.
                names.push_back(xcb_get_atom_name(xcb, it.data->name));
            }
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const XcbReply<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(xcb, names[i], nullptr));
            if (name)
                found[i].name.assign(xcb_get_atom_name_name(name.get()),
                                     std::size_t(xcb_get_atom_name_name_length(name.get())));
        }
    } else if (randrMinor >= 3) {
        const auto primaryCookie = xcb_randr_get_output_primary(xcb, rootWindow);
        const XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(
                xcb, xcb_randr_get_screen_resources_current(xcb, rootWindow), nullptr));
        const XcbReply<xcb_randr_get_output_primary_reply_t> primary(
            xcb_randr_get_output_primary_reply(xcb, primaryCookie, nullptr));
        const xcb_randr_output_t *outputs
            = resources ? xcb_randr_get_screen_resources_current_outputs(resources.get()) : nullptr;
        const int count = resources
            ? xcb_randr_get_screen_resources_current_outputs_length(resources.get())
            : 0;
        // Two round trips per output here, one for its info and one for its CRTC; an output with
        // no CRTC is skipped.
        for (int i = 0; i < count; ++i) {
            const XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                xcb, xcb_randr_get_output_info(xcb, outputs[i], XCB_CURRENT_TIME), nullptr));
            if (!info || !info->crtc)
                continue;
            const XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                xcb, xcb_randr_get_crtc_info(xcb, info->crtc, XCB_CURRENT_TIME), nullptr));
            if (!crtc)
                continue;
            found.push_back(
                {std::string(
                     reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                     std::size_t(xcb_randr_get_output_info_name_length(info.get()))),
                 {crtc->x, crtc->y, crtc->width, crtc->height},
                 primary && primary->output == outputs[i]});
        }
    }
    // Evaluated anew at each call, since the marks change below.
    const auto marked = [&found] {
        return std::any_of(found.begin(), found.end(), [](const auto &m) { return m.primary; });
    };
    // Like Qt, take the first monitor when none is marked primary.
    if (randrMinor >= 5 && !found.empty() && !marked())
        found.front().primary = true;
    // Nested and remote servers may name their monitors through Xinerama only; its first
    // screen is the primary one, also where older RandR names no primary output.
    if (!marked() && xineramaPresent) {
        // Reached only when nothing is marked: Xinerama then marks the primary among RandR's
        // monitors, or gives the whole list when RandR gave none.
        const XcbReply<xcb_xinerama_is_active_reply_t> active(
            xcb_xinerama_is_active_reply(xcb, xcb_xinerama_is_active(xcb), nullptr));
        // QueryScreens is sent only when Xinerama is active; otherwise screens is null and count
        // 0.
        const XcbReply<xcb_xinerama_query_screens_reply_t> screens(
            active && active->state
                ? xcb_xinerama_query_screens_reply(xcb, xcb_xinerama_query_screens(xcb), nullptr)
                : nullptr);
        const int count
            = screens ? xcb_xinerama_query_screens_screen_info_length(screens.get()) : 0;
        const xcb_xinerama_screen_info_t *info
            = screens ? xcb_xinerama_query_screens_screen_info(screens.get()) : nullptr;
        const auto rectOf = [info](int i) {
            return PixelRect {info[i].x_org, info[i].y_org, info[i].width, info[i].height};
        };
        // Example: two Xinerama screens become XINERAMA-0, marked primary, and XINERAMA-1.
        if (found.empty()) {
            for (int i = 0; i < count; ++i)
                found.push_back({"XINERAMA-" + std::to_string(i), rectOf(i), i == 0});
        } else if (count > 0) {
            // The first RandR monitor with exactly Xinerama's first rectangle is marked; none is
            // when no rectangle matches.
            const PixelRect first = rectOf(0);
            for (XcbMonitor &monitor : found) {
                if (monitor.rect.x == first.x && monitor.rect.y == first.y
                    && monitor.rect.width == first.width && monitor.rect.height == first.height) {
                    monitor.primary = true;
                    break;
                }
            }
        }
    }
    // Waits on the geometry request sent first; it throws only after the other replies have been
    // read.
    xcb_generic_error_t *error = nullptr;
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(xcb, geometryCookie, &error));
    if (!geometry)
        throwXError(xcb, error);
    const PixelRect whole {0, 0, geometry->width, geometry->height};
    // Example: a monitor at {2560,0,1920,1080} on a root 3840 wide keeps {2560,0,1280,1080}.
    for (XcbMonitor &monitor : found)
        monitor.rect = intersected(monitor.rect, whole);
    // A primary monitor wholly outside the root leaves none marked: the whole root is taken.
    std::erase_if(found, [](const XcbMonitor &monitor) { return monitor.rect.isEmpty(); });
    return found;
}

// Fetches the whole monitor list at each call and returns the first marked one's rectangle,
// already clipped to the root.
PixelRect XcbDisplay::primaryRect() const
{
    const std::vector<XcbMonitor> all = monitors();
    for (const XcbMonitor &monitor : all) {
        if (monitor.primary)
            return monitor.rect;
    }
    // A single-screen server, one without monitors, or a primary monitor that lies wholly
    // outside the root: the whole root window.
    return rootRect();
}

// Bytes in one image row: width times bits per pixel, rounded up to the scanline pad in bits, then
// turned into bytes. Example: width 1366 at 32 bits with pad 32 gives 43712 bits, 5464 bytes;
// width 0 gives 0.
std::size_t XcbDisplay::bytesPerLine(int width) const
{
    const std::size_t bits = std::size_t(width) * std::size_t(bitsPerPixel);
    const auto pad = std::size_t(scanlinePad);
    return (bits + pad - 1) / pad * pad / 8;
}

} // namespace velkrand
