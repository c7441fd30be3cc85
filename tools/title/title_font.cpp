// SPDX-License-Identifier: GPL-3.0-or-later
#include "title_font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace title {

// One display glyph: its advance width and outline contours, filled even-odd,
// on a grid of cap height 12 with y down. Stems are 3 wide, bars 2.5 high;
// the round letters are cut as octagons.
struct glyph {
    char c;
    float width;
    std::vector<std::vector<point>> contours;
};

namespace {

// Built on the first call and never changed after that, so the glyph pointers that display_text
// keeps stay valid for the rest of the run. The table holds only twelve capitals. The second
// contour of O, P and R is the hole in the letter, which the even-odd rule leaves unfilled.
const std::vector<glyph>& display_glyphs()
{
    static const std::vector<glyph> table = {
        {'E', 8, {{{0, 0}, {8, 0}, {8, 2.5}, {3, 2.5}, {3, 4.75}, {7, 4.75}, {7, 7.25}, {3, 7.25}, {3, 9.5}, {8, 9.5}, {8, 12}, {0, 12}}}},
        {'H', 9, {{{0, 0}, {3, 0}, {3, 4.75}, {6, 4.75}, {6, 0}, {9, 0}, {9, 12}, {6, 12}, {6, 7.25}, {3, 7.25}, {3, 12}, {0, 12}}}},
        {'I', 3, {{{0, 0}, {3, 0}, {3, 12}, {0, 12}}}},
        {'L', 8, {{{0, 0}, {3, 0}, {3, 9.5}, {8, 9.5}, {8, 12}, {0, 12}}}},
        {'M', 12, {{{0, 0}, {3.2f, 0}, {6, 5}, {8.8f, 0}, {12, 0}, {12, 12}, {9, 12}, {9, 5.5}, {6, 10.5}, {3, 5.5}, {3, 12}, {0, 12}}}},
        {'N', 9.5, {{{0, 0}, {3, 0}, {6.5, 6}, {6.5, 0}, {9.5, 0}, {9.5, 12}, {6.5, 12}, {3, 6}, {3, 12}, {0, 12}}}},
        {'O', 9.5, {{{3, 0}, {6.5, 0}, {9.5, 3}, {9.5, 9}, {6.5, 12}, {3, 12}, {0, 9}, {0, 3}},
                    {{4, 2.5}, {5.5, 2.5}, {6.5, 3.5}, {6.5, 8.5}, {5.5, 9.5}, {4, 9.5}, {3, 8.5}, {3, 3.5}}}},
        {'P', 8.5, {{{0, 0}, {6, 0}, {8.5, 2.5}, {8.5, 5}, {6, 7.5}, {3, 7.5}, {3, 12}, {0, 12}},
                    {{3, 2.5}, {5, 2.5}, {5.5, 3}, {5.5, 4.5}, {5, 5}, {3, 5}}}},
        {'R', 9, {{{0, 0}, {6.5, 0}, {9, 2.5}, {9, 5}, {7.6f, 6.4f}, {9, 7.8f}, {9, 12}, {6, 12}, {6, 8.5}, {5, 7.5}, {3, 7.5}, {3, 12}, {0, 12}},
                  {{3, 2.5}, {5.5, 2.5}, {6, 3}, {6, 4.5}, {5.5, 5}, {3, 5}}}},
        {'T', 9, {{{0, 0}, {9, 0}, {9, 2.5}, {6, 2.5}, {6, 12}, {3, 12}, {3, 2.5}, {0, 2.5}}}},
        {'Y', 10, {{{0, 0}, {3.3f, 0}, {5, 3.5}, {6.7f, 0}, {10, 0}, {6.5, 7}, {6.5, 12}, {3.5, 12}, {3.5, 7}}}},
        {'Z', 9, {{{0, 0}, {9, 0}, {9, 2.5}, {4, 9.5}, {9, 9.5}, {9, 12}, {0, 12}, {0, 9.5}, {5, 2.5}, {0, 2.5}}}},
    };
    return table;
}

// Advance, before tracking, of a space and of every other character without an entry in the table;
// a digit or a lower-case letter therefore leaves a gap as well.
constexpr float space_width = 5;

// Signed distance to an even-odd polygon set: nearest edge, sign by crossing parity.
float polygon_distance(const glyph& g, point p)
{
    // Holds the squared distance until the loops end, so that one square root serves all edges.
    float best = 1e30f;
    bool inside = false;
    for (const auto& contour : g.contours) {
        const std::size_t n = contour.size();
        // j trails i by one and starts at the last point, so the closing edge is measured without
        // the table repeating the first point.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const point vi = contour[i], vj = contour[j];
            const float ex = vj.x - vi.x, ey = vj.y - vi.y;
            const float wx = p.x - vi.x, wy = p.y - vi.y;
            // Fraction of the way from vi to vj at which the edge is nearest to p, held to the
            // edge's ends. With vi (0, 0), vj (8, 0) and p (10, 1) it is 80 / 64 = 1.25, clamped
            // to 1: the corner (8, 0) is nearest and the squared distance is 5. Two equal points
            // in a row would make the divisor zero, so a contour must not contain them.
            const float h = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
            const float bx = wx - ex * h, by = wy - ey * h;
            best = std::min(best, bx * bx + by * by);
            // Counts the edges crossed by a ray from p to the right. One end of the test on y is
            // inclusive and the other is not, so a corner level with p is not counted twice where
            // an edge passes through it. At (4.5, 6) in the O the ray crosses x = 6.5 and x = 9.5:
            // an even count, so the hole is outside.
            const bool a = p.y >= vi.y, b = p.y < vj.y, c = ex * wy > ey * wx;
            if ((a && b && c) || (!a && !b && !c)) inside = !inside;
        }
    }
    const float d = std::sqrt(best);
    return inside ? -d : d;
}

}  // namespace

// Lays the letters out upright along x. The slant is only stored here; distance() applies it to
// the point it measures.
display_text::display_text(std::string_view text, float tracking, float slant) : slant_(slant)
{
    float x = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& table = display_glyphs();
        const auto it = std::find_if(table.begin(), table.end(), [&](const glyph& g) { return g.c == text[i]; });
        if (it == table.end()) {
            x += space_width + tracking;
            continue;
        }
        // Horizontal extent of the outline itself in the glyph's own coordinates, before x is
        // added. distance() uses it to skip letters that are too far away.
        float lo = 1e30f, hi = -1e30f;
        for (const auto& contour : it->contours)
            for (const point& v : contour) {
                lo = std::min(lo, v.x);
                hi = std::max(hi, v.x);
            }
        glyphs_.push_back({&*it, x, lo, hi});
        x += it->width + (i + 1 < text.size() ? tracking : 0);
    }
    // The lean moves the top of the letters right by the cap height times the slant while the
    // baseline stays put: at slant 0.25 the 13 units of "HI" become 16.
    width_ = x + cap_height * slant;
}

float display_text::distance(point p) const
{
    // Also the result when no glyph was placed, so empty text is very far from every point.
    float best = 1e30f;
    for (const placed_glyph& g : glyphs_) {
        // Moves the point back into the upright glyph instead of slanting the outline. At slant
        // 0.25 a point at y = 0 goes 3 units left and one on the baseline, y = 12, does not move.
        // With a slant, the distance is therefore the one measured in the upright letter.
        const point local{p.x - g.x - (cap_height - p.y) * slant_, p.y};
        // Distance to the glyph's box bounds the distance to the glyph.
        const float dx = std::max({g.min_x - local.x, local.x - g.max_x, 0.0f});
        const float dy = std::max({-local.y, local.y - cap_height, 0.0f});
        // A box no nearer than the best distance so far cannot improve it: with best 2 and a box 3
        // away, 9 >= 4 skips the glyph. The sign test is needed because squaring hides it; once
        // the point is inside a letter, no other letter is skipped.
        if (dx * dx + dy * dy >= best * best && best > 0) continue;
        // The smallest signed distance treats all the letters as one joined shape, even where they
        // overlap.
        best = std::min(best, polygon_distance(*g.shape, local));
    }
    return best;
}

point display_text::normal(point p) const
{
    // Half the spacing of the two samples taken along each axis. The differences are not divided
    // by it, because scaling to unit length cancels it.
    constexpr float h = 0.05f;
    const float gx = distance({p.x + h, p.y}) - distance({p.x - h, p.y});
    const float gy = distance({p.x, p.y + h}) - distance({p.x, p.y - h});
    const float len = std::sqrt(gx * gx + gy * gy);
    // The gradient vanishes where opposite edges are equally near, as in the middle of a stem, and
    // for text without glyphs. Straight up is returned then, which avoids a division by zero.
    if (len < 1e-6f) return {0, -1};
    return {gx / len, gy / len};
}

namespace {

struct small_glyph_def {
    char c;
    // Rows from top to bottom, each exactly small_glyph_width characters long, since small_glyph()
    // reads that many without looking for the end of the string.
    const char* rows[small_glyph_height];
};

// '#' marks a lit pixel.
constexpr small_glyph_def small_glyph_defs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'*', {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

}  // namespace

const unsigned char* small_glyph(char c)
{
    // Packs the drawings into bytes once, on the first call; the returned pointers refer to this
    // static table and stay valid. The row "####." becomes binary 11110, or 30.
    static const auto bits = [] {
        std::array<std::array<unsigned char, small_glyph_height>, std::size(small_glyph_defs)> out{};
        for (std::size_t g = 0; g < std::size(small_glyph_defs); ++g)
            for (int row = 0; row < small_glyph_height; ++row)
                for (int col = 0; col < small_glyph_width; ++col)
                    if (small_glyph_defs[g].rows[row][col] == '#')
                        out[g][row] |= static_cast<unsigned char>(1u << (small_glyph_width - 1 - col));
        return out;
    }();
    // Both tables share the index g, so the character found in one selects its bits in the other.
    for (std::size_t g = 0; g < std::size(small_glyph_defs); ++g)
        if (small_glyph_defs[g].c == c) return bits[g].data();
    // Lower-case letters end up here too, as the search does not fold case. A space does not: it
    // has a glyph with no bits set.
    return nullptr;
}

}  // namespace title
