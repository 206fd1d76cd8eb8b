// SPDX-License-Identifier: MIT
#pragma once

#include "JpegEncoder.h"

#include <QImage>

namespace velkrand {

// Encodes picture as a baseline JFIF JPEG at quality (1..100), with the library's defaults
// otherwise: three components from the picture's colours as red, green and blue, whatever its
// format. The usual screen formats (RGB32, ARGB32, RGB888) are read where they lie; others are
// converted one row at a time as the encoder takes them, so no second copy of the picture is
// made. Throws Failure with the messages of encodeRows(), or "Out of system
// resources" when a row cannot be converted.
JpegStream encodeJpeg(const QImage &picture, int quality);

} // namespace velkrand
