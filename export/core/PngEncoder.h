// SPDX-License-Identifier: MIT
#pragma once
// A lossless picture for the clipboard, where most programs paste PNG. Free of Qt.

#include <cstddef>
#include <vector>

namespace velkrand {

// Encodes a width x height picture, rows of red, green, blue bytes one after another, top row
// first, as an 8-bit RGB PNG. Throws Failure ("Out of memory", or zlib's refusal).
std::vector<unsigned char> encodePng(int width, int height, const unsigned char *rgb);

} // namespace velkrand
