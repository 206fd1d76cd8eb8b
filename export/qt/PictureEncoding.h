// SPDX-License-Identifier: MIT
#pragma once

#include "JpegEncoder.h"

#include <QImage>

namespace velkrand {

// Encodes picture as a baseline JFIF JPEG at quality (1..100), with the library's defaults
// otherwise: three components from the picture's colours as red, green and blue, whatever its
// format. Rows are converted one at a time as the encoder takes them, so no second copy of the
// picture is made. Throws Failure with the messages of encodeRgbRows(), or "Out of system
// resources" when a row cannot be converted.
JpegStream encodeJpeg(const QImage &picture, int quality);

} // namespace velkrand
