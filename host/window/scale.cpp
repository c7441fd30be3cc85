// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale.h"

#include <algorithm>

namespace pc::window {

axis sharp_axis(int in, int out) {
    axis a;
    a.first.resize(size_t(out));
    a.second.resize(size_t(out));
    a.weight.resize(size_t(out));
    // The source blown up by a whole factor, then stretched linearly to fit:
    // only the pixels that straddle two blown-up ones are mixed.
    int64_t k = std::max(1, out / std::max(1, in));
    int64_t big = in * k;
    for (int x = 0; x < out; ++x) {
        // Centre of output pixel x in the blown-up source, in 1/256 pixels.
        int64_t pos = ((2 * x + 1) * big * 256) / (2 * int64_t(out)) - 128;
        int64_t p0 = pos >> 8, frac = pos & 255;
        if (p0 < 0) p0 = 0, frac = 0;
        int64_t p1 = std::min(p0 + 1, big - 1);
        int s0 = int(p0 / k), s1 = int(p1 / k);
        a.first[size_t(x)] = s0;
        a.second[size_t(x)] = s1;
        a.weight[size_t(x)] = s0 == s1 ? 0 : uint16_t(frac);
    }
    return a;
}

plan make_plan(int src_w, int src_h, area to) {
    return {src_w, src_h, to, sharp_axis(src_w, to.width), sharp_axis(src_h, to.height)};
}

namespace {

// The output range [lo, hi) that reads any source pixel of [s0, s1).
void touched(const axis &a, int s0, int s1, int &lo, int &hi) {
    int n = int(a.first.size());
    lo = 0;
    while (lo < n && a.second[size_t(lo)] < s0) ++lo;
    hi = n;
    while (hi > lo && a.first[size_t(hi - 1)] >= s1) --hi;
}

// Weight 0 gives c0 itself.
inline uint32_t blend(uint32_t c0, uint32_t c1, uint32_t w) {
    uint32_t rb = ((c0 & 0xFF00FF) * (256 - w) + (c1 & 0xFF00FF) * w + 0x800080) >> 8;
    uint32_t g = ((c0 & 0x00FF00) * (256 - w) + (c1 & 0x00FF00) * w + 0x008000) >> 8;
    return (rb & 0xFF00FF) | (g & 0x00FF00);
}

inline uint32_t mix(uint32_t c0, uint32_t c1, uint32_t w) { return w == 0 ? c0 : blend(c0, c1, w); }

}  // namespace

area scale(const image &src, const plan &p, int sx0, int sy0, int sx1, int sy1, uint32_t *out, int pitch) {
    int x0, x1, y0, y1;
    touched(p.x, sx0, sx1, x0, x1);
    touched(p.y, sy0, sy1, y0, y1);
    if (x0 >= x1 || y0 >= y1) return {};
    bool identity_x = p.src_w == p.to.width;  // then every weight is 0 and each pixel its own
    // Each source row stretched across once, kept while output rows reuse it.
    std::vector<uint32_t> rows[2];
    int row_of[2] = {-1, -1};
    auto stretched = [&](int sy, int keep) -> const uint32_t * {
        for (int i = 0; i < 2; ++i)
            if (row_of[i] == sy) return rows[i].data();
        int i = row_of[0] == keep ? 1 : 0;
        rows[i].resize(size_t(x1 - x0));
        const uint8_t *line = src.pixel(0, sy);
        auto word = [&](int sx) { return uint32_t(line[sx * 3]) << 16 | uint32_t(line[sx * 3 + 1]) << 8 | line[sx * 3 + 2]; };
        uint32_t *to = rows[i].data();
        if (identity_x)  // the window as wide as the frame: each pixel as it is
            for (int x = x0; x < x1; ++x) to[x - x0] = word(x);
        else
            for (int x = x0; x < x1; ++x)
                to[x - x0] = mix(word(p.x.first[size_t(x)]), word(p.x.second[size_t(x)]), p.x.weight[size_t(x)]);
        row_of[i] = sy;
        return rows[i].data();
    };
    for (int y = y0; y < y1; ++y) {
        uint32_t w = p.y.weight[size_t(y)];
        int first = p.y.first[size_t(y)];
        const uint32_t *a = stretched(first, -1);
        const uint32_t *b = w ? stretched(p.y.second[size_t(y)], first) : a;
        uint32_t *o = out + size_t(p.to.y + y) * size_t(pitch) + size_t(p.to.x + x0);
        if (w == 0)
            std::copy(a, a + (x1 - x0), o);
        else
            for (int x = 0; x < x1 - x0; ++x) o[x] = blend(a[x], b[x], w);
    }
    return {p.to.x + x0, p.to.y + y0, x1 - x0, y1 - y0};
}

}  // namespace pc::window
