// SPDX-License-Identifier: MIT
#include "BenchDesktop.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace velkrand::bench {

// Smooth colour fields with grain, under a few terminal windows full of text.
QImage desktopPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same grain on every run, so timings and comparisons always see
    // identical pixels.
    QRandomGenerator random(5);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            // bounded(20) yields 0 to 19, so the grain runs from -10 to 9.
            const int grain = int(random.bounded(20)) - 10;
            const int r = int(120 + 70 * std::sin(4 * u + 2 * v) + 30 * v) + grain;
            const int g = int(100 + 60 * std::cos(3 * v - u) + 40 * u) + grain;
            const int b = int(90 + 80 * std::sin(5 * u * v + 1)) + grain;
            // The clamps matter where the waves bottom out: blue at sin = -1 is 90 - 80 = 10, and
            // grain -10 takes it to 0 or below.
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    QPainter painter(&picture);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    // The text scales with height but never drops under 11 pixels; at 1080 rows it is 1080 / 70 =
    // 15.
    font.setPixelSize(std::max(11, height / 70));
    painter.setFont(font);
    const int line = font.pixelSize() + 3;
    for (int terminal = 0; terminal < 3; ++terminal) {
        // Each terminal is shifted a quarter width right and a sixth height down, so the boxes
        // overlap; at 1920×1080 the third one spans x 1120 to 1760.
        const QRect box(width / 12 + terminal * width / 4, height / 10 + terminal * height / 6,
                        width / 3, height / 2);
        painter.fillRect(box, QColor(24, 24, 28));
        painter.setPen(QColor(200, 220, 200));
        int number = 0;
        for (int y = box.top() + line; y < box.bottom() - 4; y += line, ++number)
            painter.drawText(
                box.left() + 8, y,
                QStringLiteral("user@host:~/src$ make -j2 step %1 of 400: compiling unit_%2.cpp")
                    .arg(number)
                    .arg(number * 7 + terminal));
    }
    return picture;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // With an even count the two middle values are averaged: {1, 3, 5, 7} gives (3 + 5) / 2 = 4.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // An unreadable file yields an empty array rather than an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the picture as PPM, encodes it with cjpeg at quality 90 baseline, and compares bytes;
// false when the save fails, cjpeg fails or exceeds 60 seconds, or the bytes differ.
bool isCjpegOf(const QString &jpeg, const QImage &picture, const QString &folder)
{
    const QString ppm = folder + QStringLiteral("/picture.ppm");
    const QString oracle = folder + QStringLiteral("/cjpeg.jpg");
    if (!picture.convertToFormat(QImage::Format_RGB888).save(ppm, "PPM"))
        return false;
    QProcess cjpeg;
    cjpeg.start(QStringLiteral("cjpeg"),
                {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-baseline"),
                 QStringLiteral("-outfile"), oracle, ppm});
    return cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0
        && contents(jpeg) == contents(oracle);
}

} // namespace velkrand::bench
