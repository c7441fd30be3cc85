// SPDX-License-Identifier: GPL-3.0-or-later
// The order in which show_title_picture drives the screen, which the finished
// picture cannot show: the mode, then every colour entry with its own index,
// then both halves at once. Its console calls are recorded here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console.h"
#include "reader.h"
#include "title_data.h"

namespace {

enum class call_kind { mode, dac, pixel };
struct call {
    call_kind kind;
    int a, b, c, d;
    bool operator==(const call &) const = default;
};
std::vector<call> calls;

}  // namespace

void set_video_mode(uint8_t mode) { calls.push_back({call_kind::mode, mode, 0, 0, 0}); }
void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    calls.push_back({call_kind::dac, index, red, green, blue});
}
void store_pixel(uint16_t offset, uint8_t value) { calls.push_back({call_kind::pixel, offset, value, 0, 0}); }

namespace {

TEST(title_picture, sets_the_mode_then_every_colour_then_both_halves_interleaved) {
    const auto &t = title_blocks;
    std::vector<call> want = {{call_kind::mode, 0x13, 0, 0, 0}};
    for (int n = 0; n < 256; ++n) {
        const unsigned char *rgb = &t.title_palette[3 * n];
        want.push_back({call_kind::dac, n, rgb[0], rgb[1], rgb[2]});
    }
    for (int k = 0; k < 32000; ++k) {
        want.push_back({call_kind::pixel, k, t.title_upper_half[k], 0, 0});
        want.push_back({call_kind::pixel, 32000 + k, t.title_lower_half[k], 0, 0});
    }
    calls.clear();
    show_title_picture();
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(calls[i], want[i]) << "call " << i;
}

}  // namespace
