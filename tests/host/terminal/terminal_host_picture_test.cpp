// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host in a real terminal emulator: pictures as block symbols,
// sixel and kitty graphics.
#include <png.h>
#include <sixel.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc.h"
#include "terminal_host_support.h"

namespace {

using namespace zm_term_host;
using zm_term_test::terminal_options;
using zm_term_test::count;
using zm_term_test::vterm_terminal;

// The probe's own colour table for its picture, 6 bits scaled to 8.
rgb picture_colour(int i) {
    auto s = [](int v) { return v * 255 / 63; };
    return {s((i & 7) * 9), s((i >> 3 & 7) * 9), s((i >> 6) * 21)};
}
int picture_index(int x, int y) { return (y / 25) * 32 + x / 10; }

// A dark purple picture in 256 colours: the nearest palette colour of each
// cell alone would be a grey; dithered, the cells keep the purple on average.
TEST(terminal_host, a_block_picture_in_256_colours_keeps_its_hue_dithered) {
    terminal_options o;
    o.env = {{"TERM", "xterm-256color"}};
    vterm_terminal t(o);
    t.start(probe, {"mode:13", "dac:0:15:10:17", "wait"});  // every pixel colour 0: 60, 40, 68
    int red = 0, green = 0, blue = 0, cells = 0, coloured = 0, rows_lit = 0;
    ASSERT_TRUE(t.wait_for([&] {
        red = green = blue = cells = coloured = rows_lit = 0;
        for (int r = 0; r < 25; ++r) {
            bool lit = false;
            for (int c = 0; c < 80; ++c) {
                int i = index_of(t.cell(r, c).bg);
                if (i < 16) continue;
                lit |= i != 16;
                static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
                int rr = i >= 232 ? 8 + 10 * (i - 232) : levels[(i - 16) / 36];
                int gg = i >= 232 ? rr : levels[(i - 16) / 6 % 6];
                int bb = i >= 232 ? rr : levels[(i - 16) % 6];
                red += rr, green += gg, blue += bb, ++cells;
                coloured += rr != gg || gg != bb;
            }
            rows_lit += lit;
        }
        return cells == 2000 && rows_lit == 25;  // the whole picture, not the black screen before it
    })) << diagnostics(t);
    EXPECT_GT(coloured, 100) << "not all greys";
    EXPECT_NEAR(red / cells, 60, 8);
    EXPECT_NEAR(green / cells, 40, 8);
    EXPECT_NEAR(blue / cells, 68, 8);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, the_title_picture_reaches_the_terminal_as_one_image) {
    struct {
        const char *name;
        bool sixel, kitty;
    } cases[] = {{"sixel", true, false}, {"kitty", false, true}};
    for (const auto &c : cases) {
        terminal_options o;
        o.claims_sixel = c.sixel;
        o.claims_kitty_graphics = c.kitty;
        o.cell_width = 10;
        o.cell_height = 20;
        vterm_terminal t(o);
        t.start(probe, {"mode:13", "picture", "wait"});
        auto images = [&] {
            size_t n = 0;
            for (const auto &d : t.dcs_strings()) n += d.find('q') != std::string::npos && d.find("$q") == std::string::npos;
            for (const auto &a : t.apc_strings()) n += a.rfind("Ga=T,", 0) == 0;
            return n;
        };
        ASSERT_TRUE(t.wait_for([&] { return images() > 0; })) << c.name << diagnostics(t);
        // The probe waits for a key once the picture is complete: that is when it goes out.
        t.type("x");
        EXPECT_EQ(t.wait_exit(), 0) << c.name;
        EXPECT_EQ(images(), 1u) << c.name;
    }
}

TEST(terminal_host, picture_as_block_symbols_in_the_colour_tables_colours) {
    vterm_terminal t;
    t.start(probe, {"mode:13", "picture", "wait", "dac:0:0:0:63", "wait", "mode:3", "text:0:back", "wait"});
    auto uniform_cells_right = [&](int changed_index, rgb changed_to) {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                int i = picture_index(c * 4, r * 8);
                bool uniform = picture_index(c * 4 + 3, r * 8 + 7) == i;
                if (!uniform) continue;
                auto cell = t.cell(r, c);
                rgb want = i == changed_index ? changed_to : picture_colour(i);
                auto fg = rgb_of(cell.fg), bg = rgb_of(cell.bg);
                if (cell.ch == U' ' ? bg != want : (fg != want || bg != want)) return false;
            }
        return true;
    };
    ASSERT_TRUE(t.wait_for([&] { return uniform_cells_right(-1, {}); })) << diagnostics(t);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            char32_t ch = t.cell(r, c).ch;
            EXPECT_TRUE(ch == U' ' || (ch >= 0x2580 && ch <= 0x259F)) << "cell " << r << "," << c;
        }
    EXPECT_FALSE(t.cursor_visible());
    t.type("x");  // the colour table changes: drawn again
    ASSERT_TRUE(t.wait_for([&] { return uniform_cells_right(0, {0, 0, 255}); })) << diagnostics(t);
    t.type("x");
    // The text screen comes as one frame, row by row: complete once its last row is.
    ASSERT_TRUE(t.wait_for([&] { return t.row_text(0) == "back" && t.row_text(24).empty(); })) << diagnostics(t);
    EXPECT_EQ(t.row_text(1), "");
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

// The picture as the terminal got it, checked pixel by pixel.
struct image {
    int width = 0, height = 0;
    std::vector<rgb> px;
};

// The probe's picture scaled to width x height (each pixel the nearest PC pixel).
testing::AssertionResult is_the_picture(const image &im, int width, int height, int tolerance) {
    if (im.width != width || im.height != height)
        return testing::AssertionFailure() << "size " << im.width << " x " << im.height;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            rgb want = picture_colour(picture_index(x * 320 / width, y * 200 / height)), got = im.px[size_t(y * im.width + x)];
            if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
                std::abs(got.b - want.b) > tolerance)
                return testing::AssertionFailure() << "pixel " << x << "," << y << " is " << got << ", not " << want;
        }
    return testing::AssertionSuccess();
}

std::optional<image> decode_sixel(const std::string &dcs_body) {
    std::string whole = "\eP" + dcs_body + "\e\\";
    unsigned char *pixels = nullptr, *palette = nullptr;
    int w = 0, h = 0, ncolors = 0;
    if (SIXEL_FAILED(sixel_decode_raw(reinterpret_cast<unsigned char *>(whole.data()), int(whole.size()), &pixels, &w, &h,
                                      &palette, &ncolors, nullptr)))
        return std::nullopt;
    image im{w, h, std::vector<rgb>(size_t(w) * size_t(h))};
    for (size_t i = 0; i < im.px.size(); ++i) {
        int p = pixels[i];
        im.px[i] = {palette[p * 3], palette[p * 3 + 1], palette[p * 3 + 2]};
    }
    std::free(pixels);
    std::free(palette);
    return im;
}

TEST(terminal_host, picture_as_sixel_has_every_pixel_in_its_colour) {
    terminal_options o;
    o.claims_sixel = true;
    o.cell_width = 10;
    o.cell_height = 20;  // 800 x 500 pixels for the 80 x 25 cells, which the picture fills
    vterm_terminal t(o);
    t.start(probe, {"mode:13", "picture", "wait", "mode:3", "text:0:back", "wait"});
    std::optional<image> last;
    ASSERT_TRUE(t.wait_for([&] {
        if (t.dcs_strings().empty()) return false;
        last = decode_sixel(t.dcs_strings().back());
        return last && is_the_picture(*last, 800, 500, 255);  // the size is right; colours checked below
    })) << diagnostics(t);
    // Complete once the program waits; sixel keeps colours in percent, so allow the rounding.
    ASSERT_TRUE(t.wait_for([&] {
        last = decode_sixel(t.dcs_strings().back());
        return last && is_the_picture(*last, 800, 500, 2);
    })) << (last ? is_the_picture(*last, 800, 500, 2).message() : "no image");
    // Around the picture the 80 x 25 screen is black, whatever the terminal's own background.
    for (auto [row, col] : {std::pair{0, 79}, std::pair{24, 0}, std::pair{24, 79}}) {
        auto c = t.cell(row, col);
        EXPECT_FALSE(VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) << row << "," << col;
        EXPECT_TRUE(VTERM_COLOR_IS_RGB(&c.bg) && c.bg.rgb.red == 0 && c.bg.rgb.green == 0 && c.bg.rgb.blue == 0);
    }
    t.type("x");
    ASSERT_TRUE(t.wait_text(0, "back")) << diagnostics(t);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

std::optional<image> decode_kitty(const std::vector<std::string> &apcs) {
    // The last complete transmission: "Ga=T,...,m=1;DATA", "Gm=1;DATA", ..., "Gm=0;DATA".
    std::string b64;
    bool complete = false;
    for (const auto &a : apcs) {
        auto semi = a.find(';');
        if (a.rfind("Ga=T,", 0) == 0) {
            b64.clear();
            complete = false;
        }
        if (semi == std::string::npos || a.rfind("Ga=d", 0) == 0) continue;
        b64 += a.substr(semi + 1);
        complete = a.find("m=0") < semi;
    }
    if (!complete) return std::nullopt;
    std::string bin;
    int bits = 0;
    uint32_t acc = 0;
    for (char c : b64) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *p = std::strchr(digits, c);
        if (c == '=' || !p) continue;
        acc = acc << 6 | uint32_t(p - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bin += char(acc >> bits & 0xFF);
        }
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bin.data(), bin.size())) return std::nullopt;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, buf.data(), 0, nullptr)) return std::nullopt;
    image im{int(png.width), int(png.height), std::vector<rgb>(size_t(png.width) * png.height)};
    for (size_t i = 0; i < im.px.size(); ++i) im.px[i] = {buf[i * 3], buf[i * 3 + 1], buf[i * 3 + 2]};
    return im;
}

// With the PC at the top left of the alternate screen, sixel scrolling is
// turned off for the picture, which then fills all 25 rows of a 25-row
// terminal; without an alternate screen it ends above the last row, which
// would scroll the screen.
TEST(terminal_host, the_sixel_picture_fills_25_rows_on_the_alternate_screen) {
    for (auto [term, tall] : {std::pair{"xterm-256color", 500}, std::pair{"linux", 480}}) {
        const int height = tall;
        vterm_terminal t({.rows = 25, .cols = 80, .env = {{"TERM", term}}, .claims_sixel = true, .cell_width = 10, .cell_height = 20});
        t.start(probe, {"mode:13", "picture", "wait"});
        std::optional<image> last;
        ASSERT_TRUE(t.wait_for([&] {
            if (t.dcs_strings().empty()) return false;
            last = decode_sixel(t.dcs_strings().back());
            return last && is_the_picture(*last, 800, height, 2);
        })) << term << diagnostics(t);
        size_t dcs = t.raw().rfind("\eP");  // the picture, after the question
        bool off = std::string_view(term) != "linux";
        EXPECT_EQ(t.raw().rfind("\e[?80h", dcs) != std::string::npos, off) << term;
        if (off) EXPECT_NE(t.raw().find("\e[?80l", dcs), std::string::npos) << term;
        t.type("x");
        EXPECT_EQ(t.wait_exit(), 0) << term;
    }
}

// A terminal whose answers come only after the first frame (a slow line):
// the first screen comes at once, and the answers, when they come, change
// how it is drawn (here: the block picture becomes the sixel one).
TEST(terminal_host, answers_that_come_after_the_first_frame_redraw_it_as_the_terminal_can) {
    vterm_terminal t({.claims_sixel = true, .cell_width = 10, .cell_height = 20, .answers_late = true});
    t.start(probe, {"mode:13", "picture", "wait"});
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\u2580") != std::string::npos || t.raw().find("\u2584") != std::string::npos; }))
        << "the block picture first\n" << diagnostics(t);
    EXPECT_TRUE(t.dcs_strings().empty() || t.dcs_strings().size() == 1u) << "no sixel yet (one DCS: the question)";
    ASSERT_GT(t.answers_held(), 0u);
    t.answer_now();
    std::optional<image> last;
    ASSERT_TRUE(t.wait_for([&] {
        if (t.dcs_strings().empty()) return false;
        last = decode_sixel(t.dcs_strings().back());
        return last && is_the_picture(*last, 800, 500, 2);
    })) << diagnostics(t);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

// The first screen is made ready for a terminal that says nothing while
// the host waits; answers that come before the wait ends mean it never goes
// out: the first picture the terminal gets is the one it can show best.
TEST(terminal_host, answers_within_the_wait_get_the_first_screen_as_the_terminal_can_show_it) {
    terminal_options o{.claims_sixel = true, .cell_width = 10, .cell_height = 20, .answers_late = true};
    o.env["ZEPHRIN_ANSWER_WAIT"] = "10000";
    vterm_terminal t(o);
    t.start(probe, {"mode:13", "picture", "say:drawn", "wait"});
    ASSERT_TRUE(t.wait_for([&] { return t.stderr_text() == "drawn\n" && t.answers_held() > 0; })) << diagnostics(t);
    t.answer_now();
    std::optional<image> last;
    ASSERT_TRUE(t.wait_for([&] {
        if (t.dcs_strings().size() < 2) return false;
        last = decode_sixel(t.dcs_strings().back());
        return last && is_the_picture(*last, 800, 500, 2);
    })) << diagnostics(t);
    EXPECT_EQ(t.raw().find("\u2580"), std::string::npos) << "no block picture";
    EXPECT_EQ(t.raw().find("\u2584"), std::string::npos) << "no block picture";
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, picture_as_kitty_graphics_is_pixel_exact_and_goes_for_text) {
    terminal_options o;
    o.claims_kitty_graphics = true;
    o.cell_width = 10;
    o.cell_height = 20;
    vterm_terminal t(o);
    t.start(probe, {"mode:13", "picture", "wait", "mode:3", "text:0:back", "wait"});
    std::optional<image> last;
    ASSERT_TRUE(t.wait_for([&] {
        last = decode_kitty(t.apc_strings());
        return last && is_the_picture(*last, 320, 200, 0);
    })) << (last ? is_the_picture(*last, 320, 200, 0).message() : "no image") << "\n" << diagnostics(t);
    // kitty scales it over the 80 x 25 cells.
    bool placed = false;
    for (const auto &a : t.apc_strings()) placed |= a.rfind("Ga=T,", 0) == 0 && a.find(",c=80,r=25,") != std::string::npos;
    EXPECT_TRUE(placed);
    size_t before = t.apc_strings().size();
    t.type("x");
    ASSERT_TRUE(t.wait_text(0, "back")) << diagnostics(t);
    bool deleted = false;
    for (size_t i = before; i < t.apc_strings().size(); ++i) deleted |= t.apc_strings()[i] == "Ga=d,d=I,i=1,q=2";
    EXPECT_TRUE(deleted) << "the picture is removed";
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
