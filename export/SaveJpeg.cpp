// SPDX-License-Identifier: MIT
#include "SaveJpeg.h"

#include "FileReplacement.h"
#include "JpegWriter.h"

namespace velkrand {

void saveJpeg(const QImage &picture, int quality, const QString &path)
{
    // Encoding happens before the file is touched, so an encoding failure leaves any existing file
    // as it was.
    const JpegStream stream = encodeJpeg(picture, quality);
    // The view borrows the stream's memory, which stays alive until this call returns.
    replaceFile(path, stream.bytes());
}

} // namespace velkrand
