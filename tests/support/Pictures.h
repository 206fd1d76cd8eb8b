// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace velkrand::test {

// A picture of the given size, every pixel different from its neighbours.
QImage patternImage(int width, int height);
// Random opaque pixels: compresses badly, so its stream is large and slow to write.
QImage noiseImage(int width, int height, quint32 seed = 7);

// The bytes a save of picture at quality writes.
QByteArray encode(const QImage &picture, int quality);
// What libjpeg-turbo's own cjpeg writes for picture at quality, as a baseline JPEG (its files
// in folder); empty when it cannot be run.
QByteArray cjpeg(const QImage &picture, int quality, const QString &folder);

} // namespace velkrand::test
