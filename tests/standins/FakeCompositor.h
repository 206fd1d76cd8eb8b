// SPDX-License-Identifier: MIT
#pragma once
// The picture fake_compositor copies, for it and for the tests that check what was read.

#include <cstdint>

inline constexpr int fakeWidth = 96;
inline constexpr int fakeHeight = 64;

// Pixel (x, y) as shown, 0xRRGGBB: each channel runs its own way, so that swapped channels,
// flipped rows and shifted columns all show.
inline std::uint32_t fakePixel(int x, int y)
{
    const std::uint32_t r = std::uint32_t(x * 5 + y) & 0xff;
    const std::uint32_t g = std::uint32_t(y * 7) & 0xff;
    const std::uint32_t b = std::uint32_t(255 - x * 2 - (y / 8) * 9) & 0xff;
    return (r << 16) | (g << 8) | b;
}
