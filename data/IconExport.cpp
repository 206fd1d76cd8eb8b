// SPDX-License-Identifier: MIT
// Build tool: writes the program's icon as PNG files for the icon theme, at whole multiples of
// its size, each picture pixel becoming a square of pixels so that the picture stays sharp.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ICON OUTPUT-FOLDER NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QImage icon = QImage(source).convertToFormat(QImage::Format_ARGB32);
    if (icon.isNull() || icon.width() != icon.height()) {
        std::fprintf(stderr, "%s: cannot read a square picture\n", argv[1]);
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool isNumber = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&isNumber);
        if (!isNumber || size <= 0 || size % icon.width() != 0) {
            std::fprintf(stderr, "%s: not a whole multiple of %d\n", argv[i], icon.width());
            return 1;
        }
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString path
            = output.filePath(folder + QLatin1Char('/') + name + QLatin1String(".png"));
        const QImage scaled
            = icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (!output.mkpath(folder) || !scaled.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
