// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

#include <vector>

namespace velkrand::bench {

// A photograph-like desktop: smooth colour fields with grain, under a few terminal windows
// full of text. Needs a QGuiApplication (any platform) for the fonts.
QImage desktopPicture(int width, int height);

double median(std::vector<double> values);

} // namespace velkrand::bench
