// SPDX-License-Identifier: MIT
#include "Pictures.h"

#include "Files.h"
#include "PictureEncoding.h"

#include <QProcess>
#include <QRandomGenerator>

namespace velkrand::test {

QImage patternImage(int width, int height)
{
    // Writes rows directly, since RGB32 rows are QRgb arrays; each channel wraps at 256, so at x =
    // 37 red is 259 & 0xff = 3.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 7) & 0xff, (y * 13) & 0xff, ((x + y) * 3) & 0xff);
    }
    return image;
}

QImage noiseImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Seeded, so the same seed gives the same picture each time; alpha is forced to 0xff to keep
    // the picture opaque.
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate() | 0xff000000;
    }
    return image;
}

QByteArray encode(const QImage &picture, int quality)
{
    const velkrand::JpegStream stream = velkrand::encodeJpeg(picture, quality);
    // The encoder's bytes copied into a QByteArray for comparison with files.
    return QByteArray(reinterpret_cast<const char *>(stream.data()), qsizetype(stream.size()));
}

QByteArray cjpeg(const QImage &picture, int quality, const QString &folder)
{
    const QString ppm = folder + QStringLiteral("/in.ppm");
    const QString jpeg = folder + QStringLiteral("/cjpeg.jpg");
    // cjpeg reads PPM, so the picture goes through RGB888; the files are rewritten on each call in
    // the same folder.
    if (!picture.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"))
        return {};
    QProcess command;
    command.start(QStringLiteral("cjpeg"),
                  {QStringLiteral("-quality"), QString::number(quality),
                   QStringLiteral("-baseline"), QStringLiteral("-outfile"), jpeg, ppm});
    // A command missing, failing or running past 60 seconds gives empty bytes.
    if (!command.waitForFinished(60000) || command.exitCode() != 0)
        return {};
    return contents(jpeg);
}

} // namespace velkrand::test
