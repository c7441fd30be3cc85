// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lettering of the title picture: a heavy display face drawn as polygons,
// measured as a signed distance, and a 5 x 7 bitmap face for small text.
#include <string_view>
#include <vector>

namespace title {

struct glyph;

struct point {
    float x, y;
};

// A laid-out line of display lettering in glyph units (cap height 12, y down).
class display_text {
public:
    // tracking: extra space between letters; slant: horizontal lean per unit of height.
    display_text(std::string_view text, float tracking, float slant);

    float width() const { return width_; }
    // Signed distance to the lettering in glyph units: negative inside.
    float distance(point p) const;
    // Outward unit normal of the nearest edge, from the distance's gradient.
    point normal(point p) const;

private:
    struct placed_glyph {
        const glyph* shape;
        float x;  // left edge of the glyph box
        float min_x, max_x;
    };
    std::vector<placed_glyph> glyphs_;
    float width_ = 0;
    float slant_ = 0;
};

inline constexpr float cap_height = 12;

// Bits of one row of a small glyph (bit 4 the left column); nullptr if the
// character has no glyph.
const unsigned char* small_glyph(char c);
inline constexpr int small_glyph_width = 5;
inline constexpr int small_glyph_height = 7;

}  // namespace title
