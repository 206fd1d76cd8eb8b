// SPDX-License-Identifier: MIT
#include "Files.h"

#include <QDir>
#include <QFile>

namespace velkrand::test {

QByteArray contents(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one both give empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates; true only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

QByteArray oldJpegFile()
{
    // The same short piece repeated 300 times, so each call gives identical bytes to compare
    // against.
    return QByteArray("\xff\xd8 the user's old picture \xff\xd9").repeated(300);
}

} // namespace velkrand::test
