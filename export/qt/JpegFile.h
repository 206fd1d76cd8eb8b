// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

namespace velkrand {

// Writes picture to path as a baseline JPEG at quality. The whole stream is encoded before the
// file is touched, so an encoder failure leaves the file system as it was. Throws Failure with
// the messages of encodeJpeg() and replaceFile(), but a file that cannot be created is told in
// the window's own words, "Cannot create file <path>", without the system's reason.
void saveJpeg(const QImage &picture, int quality, const QString &path);

} // namespace velkrand
