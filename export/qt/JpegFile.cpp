// SPDX-License-Identifier: MIT
#include "JpegFile.h"

#include "FileReplacement.h"
#include "PictureEncoding.h"

#include <QFile>

namespace velkrand {

void saveJpeg(const QImage &picture, int quality, const QString &path)
{
    const JpegStream stream = encodeJpeg(picture, quality);
    replaceFile(QFile::encodeName(path).toStdString(), stream.data(), stream.size());
}

} // namespace velkrand
