// SPDX-License-Identifier: GPL-3.0-or-later
#include "title_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "title_font.h"

namespace title {

namespace {

// ---- Palette: the picture's own entries as ramps between key colours ----

enum class ramp_id { sky, sun, far_city, city, lights, ground, grid, chrome_top, chrome_bottom, outline, extrusion, neon, gold, stars, count };

struct colour_stop {
    // Position along the ramp from 0 to 1. The stops of one ramp have to rise strictly, because
    // stop_colour divides by the distance between two neighbours.
    float at;
    // Full 8-bit components. palette_builder scales them down to the DAC's 0 to 63.
    rgb8 c;
};

struct ramp_def {
    ramp_id id;
    int entries;
    // Only this many of the six stops are read; the rest are zero-filled and would show up as
    // black.
    int stop_count;
    colour_stop stops[6];
};

// In order of the palette. Each ramp runs from its first stop (t = 0) to its last (t = 1).
constexpr ramp_def ramp_defs[] = {
    {ramp_id::sky, 44, 6, {{0, {3, 2, 18}}, {0.3f, {18, 8, 58}}, {0.55f, {62, 18, 104}}, {0.75f, {150, 36, 130}}, {0.9f, {236, 84, 104}}, {1, {255, 178, 96}}}},
    {ramp_id::sun, 26, 4, {{0, {255, 246, 150}}, {0.35f, {255, 200, 70}}, {0.7f, {255, 110, 80}}, {1, {236, 40, 120}}}},
    {ramp_id::far_city, 8, 2, {{0, {20, 8, 42}}, {1, {54, 18, 76}}}},
    {ramp_id::city, 8, 2, {{0, {6, 3, 14}}, {1, {26, 10, 40}}}},
    {ramp_id::lights, 6, 4, {{0, {255, 50, 50}}, {0.3f, {255, 160, 60}}, {0.7f, {255, 230, 140}}, {1, {190, 240, 255}}}},
    {ramp_id::ground, 12, 3, {{0, {92, 22, 96}}, {0.4f, {34, 8, 50}}, {1, {4, 2, 10}}}},
    {ramp_id::grid, 20, 4, {{0, {44, 8, 64}}, {0.4f, {140, 24, 150}}, {0.8f, {255, 70, 210}}, {1, {255, 196, 255}}}},
    {ramp_id::chrome_top, 26, 4, {{0, {14, 30, 96}}, {0.45f, {70, 130, 220}}, {0.8f, {180, 220, 255}}, {1, {255, 255, 255}}}},
    {ramp_id::chrome_bottom, 26, 4, {{0, {30, 14, 8}}, {0.3f, {120, 56, 26}}, {0.7f, {226, 146, 66}}, {1, {255, 226, 160}}}},
    {ramp_id::outline, 6, 2, {{0, {0, 0, 6}}, {1, {20, 14, 48}}}},
    {ramp_id::extrusion, 12, 3, {{0, {16, 8, 48}}, {0.5f, {70, 40, 140}}, {1, {150, 110, 230}}}},
    {ramp_id::neon, 16, 4, {{0, {255, 255, 255}}, {0.35f, {120, 236, 255}}, {0.7f, {0, 150, 255}}, {1, {50, 30, 190}}}},
    {ramp_id::gold, 8, 2, {{0, {130, 90, 40}}, {1, {255, 236, 170}}}},
    {ramp_id::stars, 8, 2, {{0, {50, 50, 112}}, {1, {255, 255, 255}}}},
};

constexpr int total_ramp_entries()
{
    int n = 0;
    for (const ramp_def& r : ramp_defs) n += r.entries;
    return n;
}
// The ramps add up to 226 entries. Enlarging one beyond the room left fails the build here instead
// of writing past the palette at run time.
static_assert(total_ramp_entries() <= free_entries);

struct ramp_entry {
    // Absolute palette index of the ramp's first entry, so base + i can go straight into a pixel.
    int base;
    int entries;
};

// Float colour without a fixed scale: stop_colour works in 0 to 255, while entry_colour and
// everything in the scene work in DAC units of 0 to 63. The two must not be mixed.
struct rgbf {
    float r, g, b;
};

rgbf operator+(rgbf a, rgbf b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
rgbf operator-(rgbf a, rgbf b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
rgbf operator*(rgbf a, float k) { return {a.r * k, a.g * k, a.b * k}; }
rgbf lerp(rgbf a, rgbf b, float t) { return a + (b - a) * t; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Eases from 0 to 1 with flat ends: 0.25 gives 0.156 and 0.5 gives 0.5. Clamping first matters,
// since the cubic turns back outside 0 to 1.
float smooth(float v) { v = clamp01(v); return v * v * (3 - 2 * v); }

class palette_builder {
public:
    // Writes all ramps into the picture's palette one after the other, starting at
    // first_free_entry. The builder keeps a reference and later reads colours back from that
    // palette, so the picture must outlive it and its ramp entries must not change afterwards.
    explicit palette_builder(picture& pic) : pic_(pic)
    {
        int next = first_free_entry;
        for (const ramp_def& def : ramp_defs) {
            // Stored by id, so the table may be reordered freely. An id without a row in the table
            // would keep an empty ramp at index 0.
            ramps_[static_cast<int>(def.id)] = {next, def.entries};
            for (int i = 0; i < def.entries; ++i) {
                // Dividing by entries - 1 puts the first and last entries exactly on the end
                // stops. A ramp of one entry would divide by zero, hence the test.
                const float t = def.entries > 1 ? static_cast<float>(i) / static_cast<float>(def.entries - 1) : 0;
                const rgbf c = stop_colour(def, t);
                // Rounds 0..255 to 0..63: 255 becomes 63 and 178 becomes 44.
                auto to6 = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 63 / 255), 0L, 63L)); };
                pic.palette[3 * next + 0] = to6(c.r);
                pic.palette[3 * next + 1] = to6(c.g);
                pic.palette[3 * next + 2] = to6(c.b);
                ++next;
            }
        }
        // One past the last ramp entry; nearest_index stops here, so unused entries are never
        // picked.
        used_end_ = next;
    }

    ramp_entry ramp(ramp_id id) const { return ramps_[static_cast<int>(id)]; }
    int used_end() const { return used_end_; }

    rgbf entry_colour(int index) const
    {
        return {static_cast<float>(pic_.palette[3 * index]), static_cast<float>(pic_.palette[3 * index + 1]),
                static_cast<float>(pic_.palette[3 * index + 2])};
    }

    // The ramp's colour at t, between its entries, in DAC units.
    rgbf colour(ramp_id id, float t) const
    {
        const ramp_entry r = ramp(id);
        const float pos = clamp01(t) * static_cast<float>(r.entries - 1);
        // Held at the last pair so that i + 1 stays inside the ramp. For the sun's 26 entries t =
        // 1 gives position 25, i = 24 and a fraction of 1, which is exactly the last entry.
        const int i = std::min(static_cast<int>(pos), r.entries - 2 < 0 ? 0 : r.entries - 2);
        // A single entry has no neighbour to blend with; going on would read the first entry of
        // the next ramp.
        if (r.entries == 1) return entry_colour(r.base);
        return lerp(entry_colour(r.base + i), entry_colour(r.base + i + 1), pos - static_cast<float>(i));
    }

    // Ordered dither between neighbouring entries, so that gradients come out smooth.
    int dithered_index(ramp_id id, float t, int x, int y) const
    {
        static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        const ramp_entry r = ramp(id);
        const float pos = clamp01(t) * static_cast<float>(r.entries - 1);
        // Thresholds run from 1/32 to 31/32 and depend only on the pixel's position. At position
        // 3.25 the four largest of the sixteen cells reach 4 and the others stay at 3, so a
        // quarter of the pixels take the higher entry. A whole position is never pushed up, as the
        // threshold stays below 1.
        const float threshold = (static_cast<float>(bayer[y & 3][x & 3]) + 0.5f) / 16.0f;
        const int i = std::clamp(static_cast<int>(std::floor(pos + threshold)), 0, r.entries - 1);
        return r.base + i;
    }

    // Linear search over the ramp entries only, so mixed pixels never use a system colour. The
    // squared differences are weighted, green most and blue least, and a tie goes to the lower
    // index. The colour must be in DAC units.
    int nearest_index(rgbf c) const
    {
        int best = first_free_entry;
        float best_d = 1e30f;
        for (int i = first_free_entry; i < used_end_; ++i) {
            const rgbf e = entry_colour(i) - c;
            const float d = 3 * e.r * e.r + 4 * e.g * e.g + 2 * e.b * e.b;
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        return best;
    }

private:
    // Blends between the two stops around t, in 0 to 255. For the sky at t = 0.4 the pair is 0.3
    // and 0.55, the fraction is 0.4, and red becomes 18 + 0.4 * 44 = 35.6.
    static rgbf stop_colour(const ramp_def& def, float t)
    {
        for (int s = 1; s < def.stop_count; ++s) {
            // The last pair is taken whatever t is, so a t rounded slightly above 1 still finds a
            // colour.
            if (t <= def.stops[s].at || s == def.stop_count - 1) {
                const colour_stop& a = def.stops[s - 1];
                const colour_stop& b = def.stops[s];
                const float f = clamp01((t - a.at) / (b.at - a.at));
                return lerp({float(a.c.r), float(a.c.g), float(a.c.b)}, {float(b.c.r), float(b.c.g), float(b.c.b)}, f);
            }
        }
        return {float(def.stops[0].c.r), float(def.stops[0].c.g), float(def.stops[0].c.b)};
    }

    picture& pic_;
    std::array<ramp_entry, static_cast<int>(ramp_id::count)> ramps_{};
    int used_end_ = first_free_entry;
};

// ---- Deterministic randomness for stars and buildings ----

class rng {
public:
    // The seed must not be zero: shifts and exclusive-ors of zero give zero forever.
    explicit rng(std::uint32_t seed) : state_(seed) {}
    // Xorshift step. The result depends on how many numbers were drawn before, so adding, removing
    // or reordering a draw changes everything generated after it from the same rng.
    std::uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // The upper 24 bits fit a float exactly, so the result can be 0 but never reaches 1.
    float uniform() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    // Both ends are included: range(-2, 1) takes the remainder by 4 and gives -2 to 1. hi must not
    // be below lo.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }

private:
    std::uint32_t state_;
};

// ---- The scene ----

constexpr float centre_x = (area_left + area_right + 1) / 2.0f;
// Kept a whole number because it is also cast to int for building tops and for the lowest star
// row.
constexpr float horizon_y = 142;
constexpr float sky_top = area_top;
constexpr float sun_radius = 50;

// One sample of the scene: either a position on a ramp (drawn dithered when a
// whole pixel lies on the same ramp) or a free colour (mixed to the nearest entry).
struct sample {
    int ramp;  // ramp_id, or -1 for a free colour
    float t;
    // Filled in for ramp samples too, in DAC units, so that a pixel straddling two ramps can be
    // averaged.
    rgbf colour;
};

struct building {
    // Pixel columns left to right - 1, from row top down to the horizon.
    int left, right, top;
    bool far;
};

struct window_light {
    int x, y;
    // Position on the lights ramp; make_title_art multiplies it by the brightness before choosing
    // the entry.
    float t;
    float brightness;
};

struct lettering {
    display_text text;
    float unit;  // pixels per glyph unit
    float left, top;

    point to_glyph(float x, float y) const { return {(x - left) / unit, (y - top) / unit}; }
    // Cheap box test made before any distance to the glyphs is computed. The margin has to take in
    // all that is drawn outside the letters, or rims and shadows are cut off straight.
    bool near(float x, float y, float margin_px) const
    {
        return x > left - margin_px && x < left + text.width() * unit + margin_px && y > top - margin_px &&
               y < top + cap_height * unit + margin_px;
    }
};

struct sparkle {
    float x, y, size;
};

class scene {
public:
    // Lays out both words, the city and the glints once; sampling only reads them afterwards. The
    // left edges start at 0 because centring needs the finished text's width. The palette builder
    // is held by reference and must outlive the scene.
    explicit scene(const palette_builder& pal)
        : pal_(pal),
          zephrin_{display_text("ZEPHRIN", 1.5f, 0.22f), 4.0f, 0, 24},
          monthly_{display_text("MONTHLY", 4.0f, 0.22f), 2.0f, 0, 86}
    {
        zephrin_.left = centre_x - zephrin_.text.width() * zephrin_.unit / 2;
        monthly_.left = centre_x - monthly_.text.width() * monthly_.unit / 2;
        make_city();
        // Placed relative to the centred word, so this has to come after zephrin_.left is set.
        sparkles_ = {
            {zephrin_.left + 2.2f * zephrin_.unit + 1, zephrin_.top + 1.0f, 1.0f},
            {zephrin_.left + zephrin_.text.width() * zephrin_.unit - 4.0f, zephrin_.top + 7 * zephrin_.unit, 0.7f},
        };
    }

    // Composes one point from back to front: landscape, small neon word, chrome word, glints. Each
    // overlay either leaves the sample alone, replaces it or blends with its colour, so the order
    // decides what covers what.
    sample at(float x, float y) const
    {
        sample s = y < horizon_y ? sky_scene(x, y) : ground_scene(x, y);
        if (monthly_.near(x, y, 8)) overlay_neon(s, x, y);
        // The extrusion, rim and outer edge reach about 1.9 * 0.91 + 0.4 + 0.45 = 2.6 glyph units
        // below the letters, or 10.3 pixels at 4 pixels a unit. Deepening the block means raising
        // the 12 as well.
        if (zephrin_.near(x, y, 12)) overlay_chrome(s, x, y);
        for (const sparkle& sp : sparkles_) overlay_sparkle(s, sp, x, y);
        return s;
    }

    // Position on the sky ramp: 0 at the top, rising to 0.78 at the horizon, plus up to 0.16 of
    // glow around the sun's centre. draw_stars uses the same value to fade stars out in the
    // brighter sky.
    float sky_t(float x, float y) const
    {
        const float h = clamp01((y - sky_top) / (horizon_y - sky_top));
        const float dx = (x - centre_x) / 100, dy = (y - horizon_y) / 55;
        const float glow = 0.16f * std::exp(-(dx * dx + dy * dy));
        return clamp01(std::pow(h, 1.6f) * 0.78f + glow);
    }

    const std::vector<window_light>& windows() const { return windows_; }

private:
    // t is stored as given, even outside 0 to 1, and is clamped only after averaging in
    // dithered_index; the colour is already clamped here.
    sample ramp(ramp_id id, float t) const { return {static_cast<int>(id), t, pal_.colour(id, t)}; }
    static sample free(rgbf c) { return {-1, 0, c}; }

    sample sky_scene(float x, float y) const
    {
        // The first hit wins, which is why the order of buildings_ matters.
        for (const building& b : buildings_) {
            if (x >= static_cast<float>(b.left) && x < static_cast<float>(b.right) && y >= static_cast<float>(b.top)) {
                // From 0 at the roof to 1 at the horizon. Heights are at least one row, so the
                // divisor is not zero. Far blocks lighten towards their base, as if in haze, while
                // near ones stay in the darker part of their ramp.
                const float t = (y - static_cast<float>(b.top)) / (horizon_y - static_cast<float>(b.top));
                return b.far ? ramp(ramp_id::far_city, 0.2f + 0.8f * t) : ramp(ramp_id::city, 0.7f * t * t);
            }
        }
        const float dx = x - centre_x, dy = y - horizon_y;
        // The disc is centred on the horizon, so only its upper half is drawn. In the gaps the
        // test fails and the sky shows through.
        if (dx * dx + dy * dy < sun_radius * sun_radius && !sun_gap(y))
            return ramp(ramp_id::sun, (y - (horizon_y - sun_radius)) / sun_radius);
        return ramp(ramp_id::sky, sky_t(x, y));
    }

    // The setting sun is cut by bands that widen towards the horizon.
    static bool sun_gap(float y)
    {
        constexpr float start = horizon_y - sun_radius * 0.6f;
        constexpr int bands = 7;
        constexpr float period = (horizon_y - start) / bands;
        if (y < start) return false;
        // Number of the band, counted from 0 at the start row, 112. Each is 30 / 7 = 4.29 rows
        // high and has its gap at the lower end: for k = 2 the gap is 2.2 rows. From k = 5 the gap
        // of 4.3 rows fills the whole band, so the disc ends there.
        const float k = std::floor((y - start) / period);
        const float within = y - start - k * period;
        const float gap = 0.8f + k * 0.7f;
        return within > period - gap;
    }

    sample ground_scene(float x, float y) const
    {
        const float depth = y - horizon_y;  // rows below the horizon
        const float v = clamp01(depth / (area_bottom + 1 - horizon_y));
        const float dx = (x - centre_x) / 45;
        // Lower t is lighter ground. The subtracted bell brightens the strip below the sun and
        // dies out towards the bottom; a negative result ends up as the ramp's first entry.
        float t = std::pow(v, 0.6f) - 0.35f * std::exp(-dx * dx) * (1 - v);

        // Perspective grid: the camera stands one unit above a plane of squares.
        constexpr float focal = 170, spacing = 0.55f, camera = 1;
        // Distance of the ground seen on this row: 34 rows down gives 170 / 34 = 5. The lower
        // bound keeps a depth of zero from dividing by zero.
        const float z = focal * camera / std::max(depth, 0.05f);
        const float wx = (x - centre_x) * z / focal;
        // Signed distance to the nearest lengthwise line in cells, from -0.5 to 0.5. Scaling it by
        // the on-screen cell size below turns it into pixels, so lines keep the same width at all
        // distances.
        const float along = wx / spacing - std::round(wx / spacing);
        const float across_phase = z / spacing - 0.3f;
        const float across = across_phase - std::round(across_phase);
        const float px_per_x = spacing * focal / z;            // screen distance between lengthwise lines
        // Rows shrink with the square of the distance. At z = 5 lengthwise lines are 18.7 pixels
        // apart but crosswise ones only 3.7.
        const float px_per_z = spacing * focal * camera / (z * z);  // between crosswise lines
        const float d_along = std::abs(along) * px_per_x;
        const float d_across = std::abs(across) * px_per_z;
        // A solid core under a pixel wide plus a faint halo. On the line itself the sum is 1.3, so
        // intensity is clamped before it is used to blend.
        auto line = [](float d) { return clamp01(1.0f - d / 0.8f) + 0.3f * std::exp(-d / 1.3f); };
        // Lines that crowd together fade out instead of breaking into patterns near the horizon:
        // lengthwise ones are gone at 2 pixels apart and full at 12.
        const float fade_along = smooth((px_per_x - 2.0f) / 10.0f);
        const float fade_across = smooth((px_per_z - 2.5f) / 8.0f);
        // The stronger line counts rather than the sum, so crossings do not flare.
        float intensity = std::max(line(d_along) * fade_along, line(d_across) * fade_across);
        intensity *= 0.35f + 0.65f * smooth(depth / 30);
        // Dimmed behind the small text at the bottom, so that it reads.
        const float panel = smooth((std::abs(x - centre_x) - 128) / -10.0f) * smooth((y - 170) / 4.0f);
        intensity *= 1 - 0.6f * panel;
        // A higher t also darkens the ground itself. The panel is full within 118 pixels of the
        // centre from row 174 down, and gone beyond 128 pixels or above row 170.
        t += 0.3f * panel;
        const sample ground = ramp(ramp_id::ground, t);
        // The horizon itself glows.
        const float rim = std::exp(-depth / 1.2f) * (0.6f + 0.4f * std::exp(-dx * dx * 0.2f));
        // Plain ground stays a ramp sample, so the pixel can be dithered. Anything with a visible
        // line or glow becomes a free colour and is matched to the nearest entry.
        if (intensity < 0.02f && rim < 0.02f) return ground;
        rgbf c = lerp(ground.colour, pal_.colour(ramp_id::grid, 0.55f + 0.45f * clamp01(intensity)), clamp01(intensity));
        c = lerp(c, pal_.colour(ramp_id::sun, 0.75f), clamp01(rim));
        return free(c);
    }

    void make_city()
    {
        rng r(0x2e9f1995u);
        // Far blocks, taller away from the sun; then near blocks in front.
        for (int pass = 0; pass < 2; ++pass) {
            const bool far = pass == 0;
            // Starts up to six pixels outside the area so that the first block may be cut by the
            // edge.
            int x = area_left - r.range(0, 6);
            while (x <= area_right) {
                const int w = far ? r.range(7, 15) : r.range(5, 12);
                // A valley in the middle leaves the sun in view.
                const float side = std::abs(static_cast<float>(x + w / 2) - centre_x) / 152.0f;
                // 0 within about 21 pixels of the centre and 1 from about 135 pixels outwards.
                const float lift = smooth((side - 0.14f) / 0.75f);
                const float jitter = static_cast<float>(r.range(0, far ? 9 : 6)) * (0.25f + 0.75f * lift);
                // Far blocks are 3 to 37 rows plus a jitter of up to 9; near ones 1 to 18 plus up
                // to 6.
                const int h = static_cast<int>((far ? 3 + 34 * lift : 1 + 17 * lift) + jitter);
                const int top = static_cast<int>(horizon_y) - h;
                // Clipped to the area, with right one past the last column. A narrow first block
                // can end up empty; it then matches no sample and gets no windows.
                buildings_.push_back({std::max(x, area_left), std::min(x + w, area_right + 1), top, far});
                // Far blocks may overlap by up to two pixels and near ones may leave gaps of up to
                // three. The width is always larger than the overlap, so x advances and the loop
                // ends.
                x += w + (far ? r.range(-2, 1) : r.range(0, 3));
            }
        }
        // Near blocks are tested first, so they hide the far ones.
        std::stable_partition(buildings_.begin(), buildings_.end(), [](const building& b) { return !b.far; });
        for (const building& b : buildings_) {
            const float chance = b.far ? 0.13f : 0.26f;
            // Every second row and column, clear of the roof, the sides and the horizon, so that
            // lit windows stay separate dots.
            for (int y = b.top + 2; y < static_cast<int>(horizon_y) - 1; y += 2)
                for (int x = b.left + 1; x < b.right - 1; x += 2)
                    if (r.uniform() < chance)
                        windows_.push_back({x, y, 0.3f + 0.6f * r.uniform(), b.far ? 0.5f : 1.0f});
            // Aircraft warning lights on the tallest.
            if (b.far && static_cast<int>(horizon_y) - b.top > 30)
                windows_.push_back({(b.left + b.right) / 2, b.top - 1, 0, 1});
        }
    }

    // Glyph shading: light falls from the upper left.
    static float bevel_light(const lettering& l, point g, float inside_depth, float width)
    {
        // Deeper than the bevel the face is flat and gets no light of its own.
        if (inside_depth >= width) return 0;
        const point n = l.text.normal(g);
        // The two minus signs cancel: a normal pointing up and left, (-0.55, -0.83), gives about
        // +1 at the edge, and one pointing down and right about -1. The effect fades to 0 at the
        // bevel's inner side.
        const float shade = -(n.x * -0.55f + n.y * -0.83f);  // normals face outwards
        return -shade * (1 - inside_depth / width);
    }

    void overlay_chrome(sample& s, float x, float y) const
    {
        const lettering& l = zephrin_;
        const point g = l.to_glyph(x, y);
        // Signed distance in glyph units, zero or less inside the letter. The cases below go from
        // the front to the back: face, rim, extruded block, outer edge.
        const float d = l.text.distance(g);
        constexpr float rim = 0.4f;  // dark line round the face
        if (d <= 0) {
            constexpr float horizon = 6.6f;
            const float light = bevel_light(l, g, -d, 1.0f);
            // Two ramps meet at this height: the upper one ends near white and the lower one
            // starts dark, which gives the hard mirrored horizon of chrome.
            if (g.y < horizon)
                s = ramp(ramp_id::chrome_top, g.y / horizon * 0.95f + 0.05f + 0.4f * light);
            else
                s = ramp(ramp_id::chrome_bottom, (g.y - horizon) / (cap_height - horizon) * 0.9f + 0.4f * light);
            return;
        }
        if (d <= rim) {
            s = ramp(ramp_id::outline, 0.2f);
            return;
        }
        // The block's depth, extruded down and to the right.
        constexpr float depth = 1.9f, step = 0.08f;
        constexpr float dir_x = 0.42f, dir_y = 0.91f;
        float nearest = d;
        // Walks back towards the upper left. If the letter, rim included, lies there, this point
        // is on the block's side. Starting at the smallest k finds the part closest to the face
        // first. The step of 0.08 is well below the rim's 0.4, so the shifted copies overlap
        // without gaps.
        for (float k = step; k <= depth; k += step) {
            const point q{g.x - dir_x * k, g.y - dir_y * k};
            const float dk = l.text.distance(q);
            nearest = std::min(nearest, dk);
            if (dk <= rim) {
                const point n = l.text.normal(q);
                // Sides facing right or up are lighter; the colour darkens with depth and towards
                // the foot of the letter.
                const float t = 0.25f + 0.45f * std::max(0.0f, n.x) + 0.25f * std::max(0.0f, -n.y) - 0.25f * k / depth +
                                0.3f * (1 - q.y / cap_height);
                s = ramp(ramp_id::extrusion, t);
                return;
            }
        }
        // nearest holds the smallest distance met on the walk, so this dark edge follows the face
        // and the block together. Points further out keep the sample they came with.
        if (nearest <= rim + 0.45f) s = ramp(ramp_id::outline, 0.0f);
    }

    void overlay_neon(sample& s, float x, float y) const
    {
        const lettering& l = monthly_;
        const point g = l.to_glyph(x, y);
        const float d = l.text.distance(g);
        constexpr float rim = 0.55f;
        if (d <= 0) {
            const float light = bevel_light(l, g, -d, 1.2f);
            // Light is subtracted here because the neon ramp has its brightest colour at t = 0,
            // unlike the chrome ramps.
            s = ramp(ramp_id::neon, g.y / cap_height - 0.45f * light);
            return;
        }
        if (d <= rim) {
            s = ramp(ramp_id::outline, 0.3f);
            return;
        }
        // Looking up and to the left puts the shadow down and to the right, by 1.8 and 2.2 pixels
        // at 2 pixels a unit. It darkens what is behind it by three quarters, so the result is a
        // free colour.
        const float shadow = l.text.distance({g.x - 0.9f, g.y - 1.1f});
        if (shadow <= rim) s = free(lerp(s.colour, pal_.colour(ramp_id::outline, 0), 0.75f));
    }

    static void overlay_sparkle(sample& s, const sparkle& sp, float x, float y)
    {
        const float dx = (x - sp.x) / sp.size, dy = (y - sp.y) / sp.size;
        // Beyond this box both rays have faded out, so the exponentials are skipped.
        if (std::abs(dx) > 16 || std::abs(dy) > 10) return;
        const float core = std::exp(-(dx * dx + dy * dy) / 1.4f);
        const float ray_h = std::exp(-std::abs(dy) * 2.2f) * clamp01(1 - std::abs(dx) / 15);
        const float ray_v = std::exp(-std::abs(dx) * 2.2f) * clamp01(1 - std::abs(dy) / 9);
        const float diag = std::exp(-std::abs(std::abs(dx) - std::abs(dy)) * 2.5f) * clamp01(1 - (std::abs(dx) + std::abs(dy)) / 7);
        const float i = clamp01(core + ray_h * ray_h + ray_v * ray_v + 0.5f * diag * diag);
        // Leaving faint samples untouched keeps their ramp, and with it the dithering of the
        // pixel.
        if (i < 0.04f) return;
        s = {-1, 0, lerp(s.colour, {63, 63, 63}, i)};
    }

    const palette_builder& pal_;
    lettering zephrin_, monthly_;
    std::vector<building> buildings_;
    std::vector<window_light> windows_;
    std::vector<sparkle> sparkles_;
};

// Sixteen samples a pixel; they smooth the edges and are averaged in make_title_art.
constexpr int samples_per_axis = 4;

// Scatters stars over the finished landscape. pixel_ramp restricts them to pixels that are sky in
// all samples, so they never cover a building, the sun or a letter, nor the smoothed edges around
// these.
void draw_stars(picture& pic, const palette_builder& pal, const scene& sc, const std::vector<int>& pixel_ramp)
{
    const int sky = static_cast<int>(ramp_id::sky);
    rng r(0x5eed5a11u);
    auto put = [&](int x, int y, float v) {
        // Has to come before the index is formed: the arms of a bright star may lie outside the
        // area.
        if (x < area_left || x > area_right || y < area_top || y >= static_cast<int>(horizon_y)) return;
        const int i = y * width + x;
        if (pixel_ramp[i] != sky || v <= 0.05f) return;
        pic.pixels[i] = static_cast<std::uint8_t>(pal.dithered_index(ramp_id::stars, v, x, y));
    };
    for (int n = 0; n < 170; ++n) {
        const int x = r.range(area_left, area_right);
        const int y = r.range(area_top + 1, static_cast<int>(horizon_y) - 12);
        // Squared further down, so most stars are dim: 0.5 gives 0.25. The three draws are made
        // for each star even if it is then hidden, so a change in the landscape does not move the
        // others.
        const float b = r.uniform();
        const float fade = clamp01(1 - sc.sky_t(static_cast<float>(x), static_cast<float>(y)) * 1.25f);
        const float v = b * b * fade;
        put(x, y, v);
        if (b > 0.93f) {  // the brightest twinkle
            put(x - 1, y, v * 0.45f);
            put(x + 1, y, v * 0.45f);
            put(x, y - 1, v * 0.45f);
            put(x, y + 1, v * 0.45f);
        }
    }
}

// Writes one line of text with a vertical gradient and a dark outline. Nothing is clipped, so the
// caller must place the text and its one-pixel border inside the picture.
void draw_small_text(picture& pic, const palette_builder& pal, const char* text, ramp_id face, float t_top,
                     float t_bottom, int centre, int top)
{
    const int len = static_cast<int>(std::strlen(text));
    const int step = small_glyph_width + 1;
    // The last glyph's trailing gap is left out of the width when centring.
    const int left = centre - (len * step - 1) / 2;
    // True for a set pixel of the text. Any position is accepted, gaps and surroundings included,
    // so the outline test may probe all eight neighbours.
    auto lit = [&](int x, int y) {
        const int rel_x = x - left, rel_y = y - top;
        if (rel_x < 0 || rel_y < 0 || rel_y >= small_glyph_height || rel_x >= len * step) return false;
        const int col = rel_x % step;
        if (col >= small_glyph_width) return false;
        const unsigned char* g = small_glyph(text[rel_x / step]);
        // The highest of the glyph's bits is its left column. A character without a glyph is left
        // blank.
        return g && (g[rel_y] >> (small_glyph_width - 1 - col) & 1);
    };
    const int shadow = pal.ramp(ramp_id::outline).base;
    for (int y = top - 1; y <= top + small_glyph_height + 1; ++y) {
        for (int x = left - 1; x <= left + len * step + 1; ++x) {
            if (lit(x, y)) {
                const float f = static_cast<float>(y - top) / (small_glyph_height - 1);
                pic.pixels[y * width + x] =
                    static_cast<std::uint8_t>(pal.dithered_index(face, t_top + (t_bottom - t_top) * f, x, y));
            } else if (lit(x - 1, y - 1) || lit(x - 1, y) || lit(x, y - 1) || lit(x + 1, y) || lit(x, y + 1) ||
                       lit(x + 1, y + 1) || lit(x - 1, y + 1) || lit(x + 1, y - 1)) {
                pic.pixels[y * width + x] = static_cast<std::uint8_t>(shadow);
            }
        }
    }
}

}  // namespace

picture make_title_art()
{
    picture pic;
    set_system_colours(pic);
    // Must be built before the scene, which takes its colours from the palette written here.
    const palette_builder pal(pic);
    const scene sc(pal);
    // Ramp of each pixel whose samples all agree, or -1 for mixed and free ones. The lights and
    // stars rely on it, so they come after the loop.
    std::vector<int> pixel_ramp(pixel_count, -1);

    for (int y = area_top; y <= area_bottom; ++y) {
        for (int x = area_left; x <= area_right; ++x) {
            int common = -2;
            float t_sum = 0;
            rgbf c_sum{0, 0, 0};
            for (int sy = 0; sy < samples_per_axis; ++sy) {
                for (int sx = 0; sx < samples_per_axis; ++sx) {
                    const sample s = sc.at(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / samples_per_axis,
                                           static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / samples_per_axis);
                    // -2 means no sample yet. Once two ramps differ or a free colour turns up it
                    // becomes -1 and stays there.
                    common = common == -2 || common == s.ramp ? s.ramp : -1;
                    t_sum += s.t;
                    c_sum = c_sum + s.colour;
                }
            }
            constexpr float n = samples_per_axis * samples_per_axis;
            const int i = y * width + x;
            if (common >= 0) {
                // A ramp pixel averages positions instead of colours, which keeps gradients
                // dithered between neighbouring entries.
                pic.pixels[i] = static_cast<std::uint8_t>(pal.dithered_index(static_cast<ramp_id>(common), t_sum / n, x, y));
                pixel_ramp[i] = common;
            } else {
                pic.pixels[i] = static_cast<std::uint8_t>(pal.nearest_index(c_sum * (1 / n)));
            }
        }
    }

    for (const window_light& w : sc.windows()) {
        const int i = w.y * width + w.x;
        // Lights only go on pixels that are wholly building or sky, so lettering and glints stay
        // in front. Sky is allowed because the warning lights sit one row above the roof. The
        // factor 5.99 keeps even a product of 1 at the last of the six entries.
        if (pixel_ramp[i] == static_cast<int>(ramp_id::city) || pixel_ramp[i] == static_cast<int>(ramp_id::far_city) ||
            pixel_ramp[i] == static_cast<int>(ramp_id::sky))
            pic.pixels[i] = static_cast<std::uint8_t>(pal.ramp(ramp_id::lights).base +
                                                      static_cast<int>(w.t * w.brightness * 5.99f));
    }
    draw_stars(pic, pal, sc, pixel_ramp);
    // Drawn last, over the panel that ground_scene darkens. The gold runs from light to dark, the
    // line below from white to blue.
    draw_small_text(pic, pal, issue_line, ramp_id::gold, 1.0f, 0.15f, static_cast<int>(centre_x), 175);
    draw_small_text(pic, pal, tagline, ramp_id::neon, 0.0f, 0.5f, static_cast<int>(centre_x), 186);
    return pic;
}

}  // namespace title
