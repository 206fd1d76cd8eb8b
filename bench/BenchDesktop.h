// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>

#include <xcb/xcb.h>

#include <vector>

namespace velkrand::bench {

// A photograph-like desktop: smooth colour fields with grain, under a few terminal windows
// full of text. Needs a QGuiApplication (any platform) for the fonts.
QImage desktopPicture(int width, int height);

// Puts the picture on the root window of the connection's first screen.
void paintRoot(xcb_connection_t *connection, const QImage &picture);

// An Xvfb of the benchmark's own on a free display number, stopped with the object.
class XServer
{
public:
    explicit XServer(const QString &screen); // "1920x1080x24"
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    QByteArray display; // ":N", empty when the server did not start

private:
    QProcess process;
};

double median(std::vector<double> values);

} // namespace velkrand::bench
