// SPDX-License-Identifier: GPL-3.0-or-later
// The VGA BIOS fonts, rasterised at build time from the IBM VGA font package:
// 8 x 8 for the graphics mode's teletype, 8 x 16 for drawing the text screen.
// Bit 7 of each byte is the leftmost pixel.
#pragma once

#include <cstdint>

namespace pc {
extern const uint8_t font_8x8[256][8];
extern const uint8_t font_8x16[256][16];
}  // namespace pc
