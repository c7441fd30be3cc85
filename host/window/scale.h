// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's frame on a window of any size: the monitor's 4:3 area (fit_4_3),
// centred on black, filled by sharp scaling (whole-number nearest-neighbour first, then
// one linear step for the rest, so pixels stay crisp at any size).
#pragma once

#include <cstdint>
#include <vector>

#include "render.h"

namespace pc::window {

// One axis of the scaling: for each output pixel, the two source pixels it
// lies between and the weight of the second (0..256).
struct axis {
    std::vector<int> first, second;
    std::vector<uint16_t> weight;
};
axis sharp_axis(int in, int out);

// Pixels as 0x00RRGGBB words.
struct plan {
    int src_w = 0, src_h = 0;
    area to;
    axis x, y;
};
plan make_plan(int src_w, int src_h, area to);

// Draws the output pixels of `p.to` that depend on the source rectangle
// [sx0, sx1) x [sy0, sy1) into `out` (a window of `pitch` words a row, the
// area at its own offset). Returns the output rectangle drawn.
area scale(const image &src, const plan &p, int sx0, int sy0, int sx1, int sy1, uint32_t *out, int pitch);

}  // namespace pc::window
