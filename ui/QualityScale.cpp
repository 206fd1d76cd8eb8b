// SPDX-License-Identifier: MIT
#include "QualityScale.h"

#include "Unit1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int TForm1::qualityForX(std::int32_t x)
{
    // Divided in extended precision, stored as a double, then rounded half to even.
    const auto quotient
        = static_cast<double>(static_cast<long double>(x) / velkrand::quality::pixelsPerStep);
    return static_cast<int>(std::nearbyint(quotient));
}

QString TForm1::qualityLabel(int quality)
{
    // The label shows the tens only; saving uses the exact position.
    if (quality == velkrand::quality::maximum)
        return QStringLiteral("Jpeg Quality: 100%");
    return QStringLiteral("Jpeg Quality:") + right(MakeItAString(quality), 2)
        + QStringLiteral("0%");
}

QString TForm1::MakeItAString(long double value)
{
    // Sign place, 15 significant digits as d.dddddddddddddd, then E, the exponent's sign and
    // four exponent digits: " 8.50000000000000E+0001".
    const long double magnitude = std::fabs(value); // also drops the sign of a negative zero
    char mantissa[64];
    std::snprintf(mantissa, sizeof mantissa, "%.14LE", magnitude);
    std::string text(1, value < 0 ? '-' : ' ');
    text += mantissa;
    const auto e = text.find('E');
    if (e != std::string::npos) {
        const long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);
        char tail[32];
        std::snprintf(tail, sizeof tail, "E%c%04ld", exponent < 0 ? '-' : '+', std::labs(exponent));
        text.replace(e, std::string::npos, tail);
    }
    text.resize(std::min<std::size_t>(text.size(), 11));
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString TForm1::right(const QString &text, int n)
{
    return n <= 0 ? QString() : text.left(n);
}
