// SPDX-License-Identifier: MIT
#include "PictureEncoding.h"

#include "Failure.h"
#include "Messages.h"

#include <optional>

namespace velkrand {

namespace {

// The layout of a format the encoder reads as it lies; none for the rest.
std::optional<PixelLayout> layoutAsItLies(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: // a screen's alpha means nothing: it is left out
        return hostXrgb;
    case QImage::Format_RGB888:
        return PixelLayout::Rgb;
    default:
        return std::nullopt;
    }
}

// The usual screen formats are handed over as they lie; any other is converted by Qt one row at
// a time, so the colours are Qt's.
class PictureRows final : public PixelRows
{
public:
    explicit PictureRows(const QImage &picture)
        : picture(picture)
        , asItLies(layoutAsItLies(picture.format()).has_value())
    {
    }

    const unsigned char *row(int y) override
    {
        if (asItLies)
            return picture.constScanLine(y);
        QImage line(picture.constScanLine(y), picture.width(), 1, picture.bytesPerLine(),
                    picture.format());
        line.setColorTable(picture.colorTable());
        converted = line.convertToFormat(QImage::Format_RGB888);
        if (converted.isNull())
            throw Failure(messages::outOfSystemResources);
        return converted.constScanLine(0);
    }

private:
    const QImage &picture;
    const bool asItLies;
    QImage converted; // the latest converted row
};

} // namespace

JpegStream encodeJpeg(const QImage &picture, int quality)
{
    if (picture.isNull())
        throw Failure("Nothing to save: the picture is empty");
    PictureRows rows(picture);
    return encodeRows(picture.width(), picture.height(),
                      layoutAsItLies(picture.format()).value_or(PixelLayout::Rgb), quality, rows);
}

} // namespace velkrand
