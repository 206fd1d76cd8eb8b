// SPDX-License-Identifier: MIT
#pragma once

// The quality bar's scale: its range and start, and how far the pointer moves per step. The
// functions that turn a pointer into a quality and a quality into the label's text are
// TForm1's (qualityForX, qualityLabel, MakeItAString, right), defined in QualityScale.cpp.
namespace velkrand::quality {

inline constexpr int minimum = 10;
inline constexpr int maximum = 100;
inline constexpr int initial = 90;
// The bar's step as laid out; the pointer sets any whole value in between.
inline constexpr int layoutStep = 5;
// What one arrow key and one Page Up or Page Down move the quality by.
inline constexpr int keyStep = 1;
inline constexpr int keyPage = 10;
// Pixels of the bar per quality step: the 153-pixel bar reaches 100 at x = 148.
inline constexpr long double pixelsPerStep = 1.48L;

} // namespace velkrand::quality
