// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <cstring>

namespace pc::term {

namespace {

// PC text colour -> ANSI colour number: the PC counts blue, green, red from
// bit 0, ANSI red, green, blue.
constexpr uint8_t pc_to_ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

int distance(rgb8 a, rgb8 b) {
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

term_colour direct(rgb8 c, int) { return {term_colour::kind::direct, {c.r, c.g, c.b}}; }

// How different two colours look: the channels weighted by the mean red
// (a cheap stand-in for a perceptual colour space that keeps dark purples
// from turning grey and blues from turning cyan).
int perceived_distance(rgb8 a, rgb8 b) {
    int mean_red = (a.r + b.r) / 2, dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return (((512 + mean_red) * dr * dr) >> 8) + 4 * dg * dg + (((767 - mean_red) * db * db) >> 8);
}

// The 6 x 6 x 6 cube (16..231) and the 24 greys (232..255) of xterm's
// palette; 0..15 are left out because users theme them. The nearest to the
// eye among the cube's colours around it (the levels below and above each
// channel) and the two greys around its mean.
term_colour indexed256(rgb8 c, int) {
    static constexpr uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    auto below = [](uint8_t v) {
        int i = 0;
        while (i < 4 && levels[i + 1] <= v) ++i;
        return i;
    };
    int r0 = below(c.r), g0 = below(c.g), b0 = below(c.b);
    uint8_t best = 0;
    int best_d = INT_MAX;
    for (int r = r0; r <= r0 + 1; ++r)
        for (int g = g0; g <= g0 + 1; ++g)
            for (int b = b0; b <= b0 + 1; ++b)
                if (int d = perceived_distance(c, {levels[r], levels[g], levels[b]}); d < best_d) {
                    best_d = d;
                    best = uint8_t(16 + 36 * r + 6 * g + b);
                }
    int grey_step = std::clamp(((int(c.r) + c.g + c.b) / 3 - 8) / 10, 0, 23);
    for (int step = grey_step; step <= std::min(grey_step + 1, 23); ++step) {
        uint8_t gv = uint8_t(8 + 10 * step);
        if (int d = perceived_distance(c, {gv, gv, gv}); d < best_d) {
            best_d = d;
            best = uint8_t(232 + step);
        }
    }
    return {term_colour::kind::indexed256, {best, 0, 0}};
}

term_colour basic16(rgb8 c, int pc_colour) {
    if (pc_colour < 0) {
        int best = 0, best_d = INT_MAX;
        for (int i = 0; i < 16; ++i) {
            int d = distance(c, to_rgb8(text_palette_colour(uint8_t(i))));
            if (d < best_d) best = i, best_d = d;
        }
        pc_colour = best;
    }
    return {term_colour::kind::basic16, {pc_to_ansi[pc_colour & 15], 0, 0}};
}

// Indexed by colour_depth.
constexpr colour_converter converters[] = {direct, indexed256, basic16};

void append_number(std::string &out, unsigned v) {
    char buf[4];
    int n = 0;
    do buf[n++] = char('0' + v % 10);
    while ((v /= 10) != 0);
    while (n) out += buf[--n];
}

}  // namespace

colour_converter converter_for(colour_depth depth) { return converters[int(depth)]; }

rgb8 shown_colour(const term_colour &c) {
    static constexpr uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    switch (c.how) {
    case term_colour::kind::direct:
        return {c.v[0], c.v[1], c.v[2]};
    case term_colour::kind::indexed256: {
        int i = c.v[0];
        if (i >= 232) {
            uint8_t g = uint8_t(8 + 10 * (i - 232));
            return {g, g, g};
        }
        if (i >= 16) return {levels[(i - 16) / 36], levels[(i - 16) / 6 % 6], levels[(i - 16) % 6]};
        break;
    }
    case term_colour::kind::basic16:
        for (int pc = 0; pc < 16; ++pc)
            if (pc_to_ansi[pc] == c.v[0]) return to_rgb8(text_palette_colour(uint8_t(pc)));
        break;
    }
    return {};
}

void append_sgr_colour(std::string &out, const term_colour &c, bool background) {
    switch (c.how) {
    case term_colour::kind::direct:
        out += background ? "48;2;" : "38;2;";
        append_number(out, c.v[0]);
        out += ';';
        append_number(out, c.v[1]);
        out += ';';
        append_number(out, c.v[2]);
        break;
    case term_colour::kind::indexed256:
        out += background ? "48;5;" : "38;5;";
        append_number(out, c.v[0]);
        break;
    case term_colour::kind::basic16:
        if (c.v[0] < 8)
            append_number(out, unsigned(background ? 40 : 30) + c.v[0]);
        else
            append_number(out, unsigned(background ? 100 : 90) + c.v[0] - 8);
        break;
    }
}

colour_depth detect_colour_depth(const char *colorterm, const char *term, const terminfo_colours &info) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return colour_depth::direct;
    if (!term || !*term) return colour_depth::basic16;
    if (info.found) {
        int colours = info.colours;
        if (info.rgb) return colour_depth::direct;
        if (colours >= 256) return colour_depth::indexed256;
        // SGR 30-37 and 90-97 are the VGA's colours only where the palette
        // is known to be (the Linux console's); elsewhere they are the
        // terminal's own (mlterm's blue is 0,0,238), and every colour
        // terminal of today has the 256-colour cube.
        if (colours > 0) return std::string_view(term).starts_with("linux") ? colour_depth::basic16 : colour_depth::indexed256;
    }
    std::string_view name(term);
    if (name.find("direct") != std::string_view::npos) return colour_depth::direct;
    if (name.find("256") != std::string_view::npos) return colour_depth::indexed256;
    return colour_depth::basic16;
}

}  // namespace pc::term
