// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

namespace velkrand {

// Writes picture to path as a baseline JPEG at quality. The whole stream is encoded before the
// file is touched, so an encoder failure leaves the file system as it was. Throws Failure with
// the messages of encodeJpeg() and replaceFile().
void saveJpeg(const QImage &picture, int quality, const QString &path);

} // namespace velkrand
