// SPDX-License-Identifier: GPL-3.0-or-later
// The title picture: the palette, then both halves of the framebuffer at once.
#include "console.h"
#include "reader.h"
#include "title_data.h"

namespace {
constexpr int half_size = 32000;
}

void show_title_picture() {
    set_video_mode(0x13);
    const unsigned char *palette = title_blocks.title_palette;
    for (int n = 0; n < 256; ++n) set_dac_entry(uint8_t(n), palette[3 * n], palette[3 * n + 1], palette[3 * n + 2]);
    for (int k = 0; k < half_size; ++k) {
        store_pixel(uint16_t(k), title_blocks.title_upper_half[k]);
        store_pixel(uint16_t(half_size + k), title_blocks.title_lower_half[k]);
    }
}
