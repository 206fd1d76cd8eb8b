// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

namespace velkrand::test {

// A picture, 40x30 unless told, with no two neighbours alike and no channel like another, so a
// wrong byte order, stride or row order shows; opaque, as a screen is.
inline QImage kwinTestPicture(int width = 40, int height = 30)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 8, (x * 7 + y * 13) % 256));
    return picture;
}

} // namespace velkrand::test
