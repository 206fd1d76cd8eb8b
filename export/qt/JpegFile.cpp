// SPDX-License-Identifier: MIT
#include "JpegFile.h"

#include "Failure.h"
#include "FileReplacement.h"
#include "PictureEncoding.h"

#include <QFile>

namespace velkrand {

void saveJpeg(const QImage &picture, int quality, const QString &path)
{
    const JpegStream stream = encodeJpeg(picture, quality);
    try {
        replaceFile(QFile::encodeName(path).toStdString(), stream.data(), stream.size());
    } catch (const CannotCreateFile &) {
        // The window's own words, with the path as chosen; the command gives the system's reason.
        throw Failure(QStringLiteral("Cannot create file ") + path);
    }
}

} // namespace velkrand
