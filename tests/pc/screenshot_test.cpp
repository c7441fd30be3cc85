/*
 * Draws snapshots of a PC into images and compares single pixels with colours worked out by hand,
 * then runs the pcshot program and reads back the PNG files it writes. In the image tests a new
 * machine is filled, take_snapshot freezes its state and render_screen turns that into RGB pixels.
 * A text cell is 9 by 16 pixels, so 80 by 25 cells make 720 by 400, and the cell at (row, column)
 * begins at x = 9 * column, y = 16 * row.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>

#include "font.h"
#include "headless.h"
#include "pc_run.h"
#include "screenshot.h"

namespace {

using pc::image;

// Takes x before y, the other way round from the cells' row and column. Both have to lie within
// the image.
std::array<int, 3> rgb_at(const image &img, int x, int y) {
    const uint8_t *p = img.pixel(x, y);
    return {p[0], p[1], p[2]};
}

pc::snapshot text_screen() {
    pc::machine m = pc::machine::create();
    m.write_cell(0, 0, {0xDB, 0x1E});  // full block, yellow on blue
    m.write_cell(0, 1, {0xC4, 0x0F});  // horizontal line: reaches column 9
    m.write_cell(0, 2, {0xB3, 0x0F});  // vertical line: column 9 stays background
    m.write_cell(0, 3, {'A', 0xCF});   // blinking white on red
    // Hidden, so that no cursor pixels get into the cells under test.
    m.set_cursor_shape(pc::cursor_hidden);
    return m.take_snapshot();
}

TEST(screenshot, text_cells_use_the_vga_font_colours_and_ninth_column_rule) {
    pc::snapshot s = text_screen();
    image img = pc::render_screen(s);
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 400);
    const std::array<int, 3> yellow{255, 255, 85}, white{255, 255, 255}, black{0, 0, 0}, red{170, 0, 0};
    EXPECT_EQ(rgb_at(img, 0, 0), yellow);
    EXPECT_EQ(rgb_at(img, 7, 15), yellow);
    EXPECT_EQ(rgb_at(img, 8, 0), yellow);  // a block character fills the ninth column too
    // The horizontal line: find its lit row and check column 9 follows column 8.
    int line_y = -1;
    // Bit 0 of a font byte is the eighth and last pixel of the row. Taking the line's height from
    // the font keeps the test free of a fixed number.
    for (int y = 0; y < 16; ++y)
        if (pc::font_8x16[0xC4][y] & 1) line_y = y;
    ASSERT_GE(line_y, 0);
    EXPECT_EQ(rgb_at(img, 9 + 8, line_y), white);
    // The third cell begins at x = 18. The VGA repeats the eighth column only for characters 0xC0
    // to 0xDF, so 0xB3 has a blank ninth one.
    for (int y = 0; y < 16; ++y) EXPECT_EQ(rgb_at(img, 18 + 8, y), black) << y;
    // Blink: shown in the "on" phase, background only in the "off" phase.
    pc::screenshot_options off;
    off.blink_on = false;
    image dark = pc::render_screen(s, off);
    int lit = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 27; x < 36; ++x) {
            EXPECT_EQ(rgb_at(dark, x, y), red);
            lit += rgb_at(img, x, y) == white;
        }
    EXPECT_GT(lit, 10);
}

// With blinking off, 0xC0 is paper 12, light red, in place of paper 4 with blink. Both phases
// therefore have to give the same pixel.
TEST(screenshot, with_blink_off_bit_seven_is_a_bright_background_that_never_blinks) {
    pc::machine m = pc::machine::create();
    m.write_cell(0, 0, {' ', 0xC0});  // blinking black on red, or black on light red
    m.set_cursor_shape(pc::cursor_hidden);
    m.set_blink_enabled(false);
    pc::screenshot_options off;
    off.blink_on = false;
    for (const image &img : {pc::render_screen(m.take_snapshot()), pc::render_screen(m.take_snapshot(), off)})
        EXPECT_EQ(rgb_at(img, 4, 8), (std::array<int, 3>{255, 85, 85}));
}

TEST(screenshot, the_cursor_is_drawn_in_its_scan_lines) {
    pc::machine m = pc::machine::create();
    m.set_cursor(2, 3);
    m.set_cursor_shape(pc::cursor_half_block);
    image img = pc::render_screen(m.take_snapshot());
    EXPECT_EQ(rgb_at(img, 3 * 9 + 2, 2 * 16 + 7), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb_at(img, 3 * 9 + 2, 2 * 16 + 8), (std::array<int, 3>{170, 170, 170}));
    EXPECT_EQ(rgb_at(img, 3 * 9 + 2, 2 * 16 + 15), (std::array<int, 3>{170, 170, 170}));
}

TEST(screenshot, graphics_mode_goes_through_the_colour_table_at_four_to_three) {
    pc::machine m = pc::machine::create();
    m.set_mode(pc::mode_graphics_256);
    m.set_dac(77, {63, 32, 0});
    m.store_pixel(0, 77);
    m.store_pixel(63999, 15);
    image img = pc::render_screen(m.take_snapshot());
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);
    // The colour table holds 6 bits for each part, and the image 8: 63 becomes 255 and 32 becomes
    // 130.
    EXPECT_EQ(rgb_at(img, 0, 0), (std::array<int, 3>{255, 130, 0}));
    EXPECT_EQ(rgb_at(img, 1, 2), (std::array<int, 3>{255, 130, 0}));  // 2 x 2.4 pixels
    EXPECT_EQ(rgb_at(img, 2, 0), (std::array<int, 3>{0, 0, 0}));
    // Pixel 63999 is 199 * 320 + 319, the bottom right corner, which has to reach the last pixel
    // of the enlarged image.
    EXPECT_EQ(rgb_at(img, 639, 479), (std::array<int, 3>{255, 255, 255}));
}

// The stub draws AB, waits for a key, draws CD and waits again, while the script takes a picture
// before each key it sends.
TEST(pcshot, writes_pngs_of_a_running_program_at_the_script_moments) {
    zm_test::pc_run run;
    run.install_stubs({"child"});
    run.stub_script("child", "mark AB");
    run.stub_script("child", "key");
    run.stub_script("child", "mark CD");
    run.stub_script("child", "key");
    std::string first = (run.dir / "first.png").string(), second = (run.dir / "second.png").string();
    pc::headless_run tool;
    ASSERT_TRUE(tool.start(run.dir, (zm_test::program_dir() / "pcshot").string(),
                           {"-C", run.dir.string(), "shot:" + first + " x shot:" + second + " y end", "./child"},
                           false));
    ASSERT_EQ(tool.wait_exit(std::chrono::seconds(20)), 0) << run.read_file("stderr.log");
    auto read_png = [](const std::string &path, png_uint_32 &w, png_uint_32 &h) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        // Reads as far as the image data, which is enough for the width and height.
        png_read_info(png, info);
        w = png_get_image_width(png, info);
        h = png_get_image_height(png, info);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return true;
    };
    png_uint_32 w = 0, h = 0;
    ASSERT_TRUE(read_png(first, w, h));
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, 400u);
    ASSERT_TRUE(read_png(second, w, h));
    // Each key is logged as scan code and character: 2d78 is x (0x78) and 1579 is y (0x79), so
    // both arrived, in the script's order.
    EXPECT_EQ(run.log(), (std::vector<std::string>{"child", "child key 2d78", "child key 1579"}));
}

}  // namespace
