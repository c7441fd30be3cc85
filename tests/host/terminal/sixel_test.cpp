// SPDX-License-Identifier: GPL-3.0-or-later
// The host's sixel images, read back by libsixel's decoder: every pixel in
// its colour, at every size the terminal may ask for.
#include <gtest/gtest.h>
#include <sixel.h>

#include <cstdlib>
#include <string>

#include "terminal/capabilities.h"
#include "terminal/colour.h"
#include "terminal/picture.h"

namespace {

using namespace pc::term;

// A colour table in which every entry is told apart after the percent
// rounding of sixel, and entry 0 (never drawn) unlike all others, so that a
// pixel left out shows.
pc::snapshot with_pattern(int pattern) {
    pc::snapshot s;
    s.mode = pc::mode_graphics_256;
    for (int i = 0; i < 256; ++i) s.dac[i] = {uint8_t(i >> 2), uint8_t((i & 3) * 15), uint8_t(63 - (i >> 2))};
    s.dac[0] = {0, 63, 63};
    uint32_t noise = 12345;
    for (int y = 0; y < pc::graphics_height; ++y)
        for (int x = 0; x < pc::graphics_width; ++x) {
            noise = noise * 1103515245 + 12345;
            int c = pattern == 0   ? (x ^ y)                // every colour, in diagonals
                    : pattern == 1 ? 77                     // one colour
                    : pattern == 2 ? (x / 3 % 2 ? 9 : 200)  // stripes: runs and gaps
                                   : int(noise >> 16);      // noise: many short segments
            s.framebuffer[y * pc::graphics_width + x] = uint8_t(c % 255 + 1);
        }
    return s;
}

TEST(sixel, every_pixel_in_its_colour_at_every_size) {
    const pixel_size sizes[] = {{800, 500}, {320, 200}, {1, 1}, {7, 13}, {1000, 601}, {333, 6}, {641, 7}};
    for (int pattern = 0; pattern < 4; ++pattern) {
        pc::snapshot s = with_pattern(pattern);
        for (pixel_size size : sizes) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + ", " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            std::string dcs;
            encode_sixel(s, size, dcs);
            ASSERT_EQ(dcs.rfind("\eP", 0), 0u);
            ASSERT_EQ(dcs.substr(dcs.size() - 2), "\e\\");
            unsigned char *pixels = nullptr, *palette = nullptr;
            int w = 0, h = 0, colours = 0;
            ASSERT_TRUE(SIXEL_SUCCEEDED(sixel_decode_raw(reinterpret_cast<unsigned char *>(dcs.data()), int(dcs.size()),
                                                         &pixels, &w, &h, &palette, &colours, nullptr)));
            EXPECT_EQ(w, size.width);
            EXPECT_EQ(h, size.height);
            int wrong = 0;
            for (int y = 0; y < std::min(h, size.height) && wrong < 5; ++y)
                for (int x = 0; x < std::min(w, size.width) && wrong < 5; ++x) {
                    uint8_t index = s.framebuffer[(y * pc::graphics_height / size.height) * pc::graphics_width +
                                                  x * pc::graphics_width / size.width];
                    rgb8 want = to_rgb8(s.dac[index]);
                    const unsigned char *got = &palette[pixels[y * w + x] * 3];
                    if (std::abs(got[0] - want.r) > 2 || std::abs(got[1] - want.g) > 2 || std::abs(got[2] - want.b) > 2) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << "," << int(got[1]) << ","
                                      << int(got[2]) << " for colour " << int(index);
                        ++wrong;
                    }
                }
            std::free(pixels);
            std::free(palette);
        }
    }
}

// The cell size is the terminal's answer (over SSH, a caller's): one no
// screen has must neither overflow nor make a picture of gigabytes.
TEST(sixel, picture_size_stays_within_a_screen_whatever_the_terminal_says) {
    struct {
        int cell_width, cell_height;
        terminal_size size;
        pixel_size want;
    } cases[] = {
        {10, 20, {25, 80, 0, 0}, {800, 480}},                          // the answer
        {0, 0, {30, 100, 1000, 600}, {800, 500}},                      // the window's size
        {0, 0, {25, 80, 0, 0}, {320, 200}},                            // neither
        {2147483647, 2147483647, {25, 80, 0, 0}, {10240, 6144}},       // the largest cells there are
        {0, 0, {1, 1, 65535, 65535}, {10240, 256}},
    };
    for (const auto &c : cases) {
        capabilities caps;
        caps.cell_width = c.cell_width;
        caps.cell_height = c.cell_height;
        pixel_size got = picture_size(caps, c.size);
        EXPECT_EQ(got.width, c.want.width) << c.cell_width << " x " << c.cell_height;
        EXPECT_EQ(got.height, c.want.height) << c.cell_width << " x " << c.cell_height;
    }
}

}  // namespace
