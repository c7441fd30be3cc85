// SPDX-License-Identifier: GPL-3.0-or-later
// The one pixel renderer of the PC's screen, as a VGA monitor shows it, shared
// by pcshot, the window host and the browser. Plain code with no library:
// any host links it (it is in zm_pc_core).
//
//   render_native(snapshot, img, options)  text modes: 720 x 400, each cell
//       9 x 16 pixels in the VGA font (the ninth column repeats the eighth for
//       the line-drawing characters); mode 0x13: 320 x 200, each pixel through
//       the colour table. `img` is reused, so a host rendering every frame
//       allocates nothing after the first.
//   render_screen(snapshot, options)  a picture file's view: text as above,
//       mode 0x13 at the monitor's 4:3 as 640 x 480.
//   render_text_rows(cells, dac, blink)  any number of rows of 80 cells (a
//       whole document), no cursor.
//   square_pixels(img)  stretched to square pixels (720 x 400 to 720 x 540,
//       each line the average of the lines it covers).
//   fit_4_3(width, height)  the largest 4:3 area centred in a window or a
//       canvas of that size: where a host puts the screen (both modes fill a
//       4:3 monitor).
//   scale_nearest(src, w, h)  sharp scaling for hosts that scale themselves.
//
// Pixels are 8-bit RGB, row by row, top left first. An image says the shape
// of its pixels on the 4:3 monitor (aspect_x : aspect_y).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc.h"

namespace pc {

struct image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    // A pixel's width : height on a PC monitor (4:3): the text modes' 720 x 400
    // have narrow pixels, 20:27; mode 0x13's 320 x 200 ones 5:6.
    int aspect_x = 1, aspect_y = 1;
    uint8_t *pixel(int x, int y) { return &rgb[size_t((y * width + x) * 3)]; }
    const uint8_t *pixel(int x, int y) const { return &rgb[size_t((y * width + x) * 3)]; }
};

struct render_options {
    bool draw_cursor = true;  // in its shape, when the snapshot's cursor is shown
    bool blink_on = true;     // the phase of blinking text: true shows it
};

constexpr int glyph_width = 9, glyph_height = 16;  // a text cell on the VGA
constexpr int native_text_width = text_columns * glyph_width;    // 720
constexpr int native_text_height = text_rows * glyph_height;     // 400

uint8_t dac_to_8bit(uint8_t v);  // 6-bit DAC value to 0..255

void render_native(const snapshot &s, image &out, const render_options &options = {});
// The text cells of rows first..last, columns first_col..last_col only, into
// an image render_native made of a snapshot that differs from `s` only in
// those cells (a window's next frame); mode 0x13 whole.
void render_native_cells(const snapshot &s, image &out, int first, int last, int first_col, int last_col,
                         const render_options &options = {});
image render_native(const snapshot &s, const render_options &options = {});
image render_screen(const snapshot &s, const render_options &options = {});
image render_text_rows(std::span<const cell> cells, const rgb6 *dac, bool blink_enabled,
                       const render_options &options = {});
image square_pixels(const image &img);

struct area {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const area &) const = default;
};
area fit_4_3(int width, int height);

image scale_nearest(const image &src, int width, int height);

}  // namespace pc
