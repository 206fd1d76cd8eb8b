// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>

#include <cstdint>

struct xcb_connection_t;

namespace velkrand::test {

struct Monitor
{
    QRect rect;
    bool primary = false;
};

// A client of an X server that paints its root window, sets its monitors and resources and
// puts windows on it, so that a test knows what the screen shows.
class RootPainter
{
public:
    explicit RootPainter(const QByteArray &display);
    ~RootPainter();
    RootPainter(const RootPainter &) = delete;
    RootPainter &operator=(const RootPainter &) = delete;

    bool connected() const { return root != 0; }

    // Puts the picture (Format_RGB32, the server's own layout) at the root's top-left, in bands
    // that stay below the core protocol's request size.
    bool draw(const QImage &picture);
    // Makes the picture the root's background, so that it comes back where a window was.
    bool setBackground(const QImage &picture);
    // A RandR 1.5 monitor, and several named TEST-1, TEST-2...
    bool addMonitor(const QByteArray &name, const QRect &rect, bool primary);
    bool addMonitors(const QList<Monitor> &monitors);
    // The X resources, as xrdb loads them ("Xft.dpi:\t192\n").
    bool setResources(const QByteArray &resources);
    // A window of one colour on the root, as another program's window would be.
    bool addWindow(const QRect &rect, QRgb colour);
    // Whether a top-level window with this name is mapped.
    bool showsWindow(const QByteArray &name);
    // Whether the server answers a round trip within milliseconds: not while another client
    // holds it grabbed. An answer still due is waited for first on the next call.
    bool answersWithin(int milliseconds);

private:
    void putImage(std::uint32_t drawable, const QImage &picture);
    bool sync();

    xcb_connection_t *connection;
    unsigned pending = 0; // a round trip not yet answered
    std::uint32_t root = 0;
    std::uint32_t gc = 0;
};

} // namespace velkrand::test
