// SPDX-License-Identifier: MIT
#include "Fonts.h"

#include <QStringList>

namespace velkrand {

namespace {

QFont pixelFont(const QStringList &families, int pixelHeight, bool bold)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

QFont verdana(int pixelHeight, bool bold)
{
    // DejaVu Sans descends from Bitstream Vera, drawn to Verdana's wide, open proportions.
    return pixelFont({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")}, pixelHeight, bold);
}

QFont msSansSerif(int pixelHeight)
{
    return pixelFont({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")},
                     pixelHeight, false);
}

} // namespace velkrand
