// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

namespace velkrand::bench {

// A photograph-like desktop: smooth colour fields with grain, under a few terminal windows
// full of text. Needs a QGuiApplication (any platform) for the fonts.
QImage desktopPicture(int width, int height);

double median(std::vector<double> values);

// A file's bytes; empty when it cannot be read.
QByteArray contents(const QString &path);

// Whether the file jpeg holds what cjpeg writes at quality 90 of the picture (its work files
// in folder).
bool isCjpegOf(const QString &jpeg, const QImage &picture, const QString &folder);

} // namespace velkrand::bench
