// SPDX-License-Identifier: MIT
#include "PictureEncoding.h"

#include "Failure.h"
#include "Messages.h"

#include <cstring>

namespace velkrand {

namespace {

// Converts the picture's rows from its own format. The usual screen formats are read directly;
// any other goes through Qt's own conversion one row at a time, so the colours are Qt's.
class PictureRows final : public RgbRows
{
public:
    explicit PictureRows(const QImage &picture)
        : picture(picture)
    {
    }

    void fill(unsigned char *row, int y) override
    {
        const int width = picture.width();
        switch (picture.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
            xrgbToRgb(
                reinterpret_cast<const std::uint32_t *>(picture.constScanLine(y)), row, width);
            return;
        case QImage::Format_RGB888:
            std::memcpy(row, picture.constScanLine(y), 3 * std::size_t(width));
            return;
        default:
            break;
        }
        QImage line(picture.constScanLine(y), width, 1, picture.bytesPerLine(), picture.format());
        line.setColorTable(picture.colorTable());
        const QImage converted = line.convertToFormat(QImage::Format_RGB888);
        if (converted.isNull())
            throw Failure(messages::outOfSystemResources);
        std::memcpy(row, converted.constScanLine(0), 3 * std::size_t(width));
    }

private:
    const QImage &picture;
};

} // namespace

JpegStream encodeJpeg(const QImage &picture, int quality)
{
    if (picture.isNull())
        throw Failure("Nothing to save: the picture is empty");
    PictureRows rows(picture);
    return encodeRgbRows(picture.width(), picture.height(), quality, rows);
}

} // namespace velkrand
