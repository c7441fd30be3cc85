// Mode 0x13 on the terminal: the framebuffer through the colour table as a
// sixel image (libsixel, with the colour table as its palette) or as kitty
// graphics carrying a PNG, each PC pixel a `scale` x `scale` square; where
// the terminal shows neither, as Unicode block symbols over the 80 x 25 cells,
// drawn by the screen writer like text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc.h"
#include "screen_writer.h"

namespace pc::term {

enum class graphics_kind : uint8_t { blocks, sixel, kitty };

// The framebuffer as `scale` x `scale` pixels of colour-table indices.
std::vector<uint8_t> scaled_pixels(const snapshot &s, int scale);

// A DCS sixel image; false if libsixel failed.
bool encode_sixel(const snapshot &s, int scale, std::string &out);

// A palette PNG of the picture (libpng); empty if it failed.
std::vector<uint8_t> encode_png(const snapshot &s, int scale);
// kitty's commands that show the picture as image 1 at the cursor, without
// moving the cursor and without answers; false if the PNG failed.
bool encode_kitty(const snapshot &s, int scale, std::string &out);
// Removes image 1 and its placement.
inline constexpr const char kitty_delete[] = "\e_Ga=d,d=I,i=1,q=2\e\\";

// The picture as cells of block symbols: each cell covers 4 x 8 PC pixels
// and shows them as the two-colour block (halves, quadrants, eighths) that
// fits them best.
void block_picture(const snapshot &s, frame &out);
// The same in what an ANSI-BBS terminal has: the half and full blocks and
// the shades of code page 437, a foreground of the 16 text colours and a
// background of the first 8, whichever of them comes nearest to the pixels.
void block_picture_cp437(const snapshot &s, frame &out);

}  // namespace pc::term
