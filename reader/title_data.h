// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reader's title picture: the mode 0x13 framebuffer in two halves and its
// DAC palette, one after the other. Generated at build time by tools/title.
struct title_picture_blocks {
    unsigned char title_upper_half[32000];
    unsigned char title_lower_half[32000];
    unsigned char title_palette[768];
};
extern const title_picture_blocks title_blocks;
