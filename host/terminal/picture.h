// SPDX-License-Identifier: GPL-3.0-or-later
// Mode 0x13 on the terminal, filling the 80 x 25 cells as the monitor fills
// its screen in every mode: the framebuffer through the colour table as a
// sixel image scaled by the host to the cells' size in pixels (with the
// colour table as its palette), or as kitty graphics carrying the PNG of
// the 320 x 200 pixels that kitty scales over the cells; where the terminal
// shows neither, as Unicode block symbols over the cells, drawn by the screen
// writer like text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc.h"
#include "screen_writer.h"

namespace pc::term {

enum class graphics_kind : uint8_t { blocks, sixel, kitty };

struct pixel_size {
    int width = graphics_width, height = graphics_height;
    bool operator==(const pixel_size &) const = default;
};

// Takes what was made so far of a long output and empties `out`: the
// terminal shows the first part while the rest is made.
using spill = std::function<void(std::string &out)>;

// A DCS sixel image of the framebuffer scaled (nearest pixel) to `size`,
// appended to `out`, handed to `to_terminal` (if any) a part at a time.
void encode_sixel(const snapshot &s, pixel_size size, std::string &out, const spill &to_terminal = {});

// A palette PNG of the 320 x 200 picture (libpng); empty if it failed.
std::vector<uint8_t> encode_png(const snapshot &s);
// kitty's commands that show the picture as image 1 at the cursor over the
// 80 x 25 cells, without moving the cursor and without answers; false if
// the PNG failed.
bool encode_kitty(const snapshot &s, std::string &out);
// Removes image 1 and its placement.
inline constexpr const char kitty_delete[] = "\e_Ga=d,d=I,i=1,q=2\e\\";

// The picture as cells of block symbols: each cell covers 4 x 8 PC pixels
// and shows them as the two-colour block (halves, quadrants, eighths) that
// fits them best.
void block_picture(const snapshot &s, frame &out);
// Where the terminal has only 256 or 16 colours: the block picture's colours
// turned into the palette's with the error carried on to the next cells
// (Floyd-Steinberg over the cells, foregrounds and backgrounds each), so that
// a region keeps its hue on average (dark purples would all be greys).
void dither_cells(frame &f, colour_depth depth);
// The same in what an ANSI-BBS terminal has: the half and full blocks and
// the shades of code page 437, a foreground of the 16 text colours and a
// background of the first 8, whichever of them comes nearest to the pixels.
void block_picture_cp437(const snapshot &s, frame &out);

}  // namespace pc::term
