// SPDX-License-Identifier: GPL-3.0-or-later
// Colours as the terminal can show them: 24-bit where it has it, else the
// nearest of the 256-colour palette, else the 16 standard colours. One
// converter for each depth, picked once when the host starts.
#pragma once

#include <cstdint>
#include <string>

#include "pc.h"

namespace pc::term {

struct rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const rgb8 &) const = default;
};

// A 6-bit colour-table value scaled to 8 bits (63 -> 255).
constexpr uint8_t scale6(uint8_t v) { return uint8_t((v & 63) * 255 / 63); }
constexpr rgb8 to_rgb8(rgb6 c) { return {scale6(c.r), scale6(c.g), scale6(c.b)}; }

enum class colour_depth : uint8_t { direct, indexed256, basic16 };

// A colour in the terminal's terms, compared to skip repeated SGR.
struct term_colour {
    enum class kind : uint8_t { direct, indexed256, basic16 } how = kind::basic16;
    uint8_t v[3]{};  // red, green, blue; or the palette index in v[0]
    bool operator==(const term_colour &) const = default;
};

// `pc_colour` is the PC text colour (0..15) the colour stands for, or -1 for
// a picture's colour: the 16-colour terminal then shows the text colour by
// number, since its palette is the user's and may differ from the VGA's.
using colour_converter = term_colour (*)(rgb8 colour, int pc_colour);
colour_converter converter_for(colour_depth depth);

// The colour a terminal shows for `c`: the xterm palette's for indexed ones,
// the VGA's for the 16 (which the user's palette may differ from).
rgb8 shown_colour(const term_colour &c);

// The SGR parameters (no CSI, no 'm') of a foreground or background colour.
void append_sgr_colour(std::string &out, const term_colour &c, bool background);

// What the terminal's terminfo entry says of its colours.
struct terminfo_colours {
    bool found = false;  // it has an entry
    bool rgb = false;    // the RGB or Tc flag
    int colours = -1;
};

// From COLORTERM, then terminfo's RGB / Tc flags and colour count, then the
// terminal's name. The 16 colours only where they are known to be the
// VGA's (the Linux console); another colour terminal gets the 256-colour cube.
colour_depth detect_colour_depth(const char *colorterm, const char *term, const terminfo_colours &info);

}  // namespace pc::term
