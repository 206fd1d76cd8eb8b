// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QImage>

#include <memory>

namespace velkrand {

// An encoded JPEG stream, held in the memory the encoder grew it in. Move-only.
class JpegStream
{
public:
    QByteArrayView bytes() const { return QByteArrayView(data.get(), size); }

private:
    friend JpegStream encodeJpeg(const QImage &picture, int quality);
    struct Release
    {
        void operator()(unsigned char *bytes) const noexcept;
    };
    std::unique_ptr<unsigned char, Release> data;
    qsizetype size = 0;
};

// Encodes picture as a baseline JFIF JPEG at quality (1..100), with the library's defaults
// otherwise: three components from the picture's colours as red, green and blue, whatever its
// format. Rows are converted one at a time as the encoder takes them, so no second copy of the
// picture is made. Throws Failure with "JPEG error #N" (the linked library's message code),
// "Out of memory", "Out of memory while expanding memory stream", "Out of system resources" when
// a row cannot be converted, or a refusal of an empty picture.
JpegStream encodeJpeg(const QImage &picture, int quality);

} // namespace velkrand
