// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>

#include "ansi_renderer.h"
#include "font.h"
#include "headless.h"
#include "pc_run.h"
#include "sauce_record.h"
#include "screenshot.h"

namespace {

using pc::image;

// A PNG as pcshot wrote it: its pixels and its pixels-per-unit record.
struct png_file {
    image img;
    png_uint_32 per_unit_x = 0, per_unit_y = 0;
};

// Reads the header first, then each row straight into the caller's image. No libpng conversions
// are set, so this fits 8-bit RGB without alpha, three bytes a pixel. False means only that the
// file could not be opened.
bool read_png(const std::string &path, png_file &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    out.img.width = int(png_get_image_width(png, info));
    out.img.height = int(png_get_image_height(png, info));
    int unit = 0;
    // A PNG without a pHYs record leaves both values as they were, 0 in a fresh png_file.
    png_get_pHYs(png, info, &out.per_unit_x, &out.per_unit_y, &unit);
    // The rows are decoded in place, so the buffer must have its full size before the first
    // png_read_row.
    out.img.rgb.resize(size_t(out.img.width) * size_t(out.img.height) * 3);
    for (int y = 0; y < out.img.height; ++y) png_read_row(png, out.img.pixel(0, y), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// pcshot with `args` run to its end; its exit code.
int run_pcshot(const zm_test::pc_run &run, const std::vector<std::string> &args) {
    pc::headless_run tool;
    // -1 stands for a tool that did not start, so a test that expects exit code 0 fails on it as
    // well.
    if (!tool.start(run.dir, (zm_test::program_dir() / "pcshot").string(), args, false)) return -1;
    return tool.wait_exit(std::chrono::seconds(60));
}

std::array<int, 3> rgb_at(const image &img, int x, int y) {
    const uint8_t *p = img.pixel(x, y);
    return {p[0], p[1], p[2]};
}

// One cell for each drawing rule, side by side in row 0. The cursor is hidden so that its scan
// lines cannot cover a pixel under test.
pc::snapshot text_screen() {
    pc::machine m = pc::machine::create();
    m.write_cell(0, 0, {0xDB, 0x1E});  // full block, yellow on blue
    m.write_cell(0, 1, {0xC4, 0x0F});  // horizontal line: reaches column 9
    m.write_cell(0, 2, {0xB3, 0x0F});  // vertical line: column 9 stays background
    m.write_cell(0, 3, {'A', 0xCF});   // blinking white on red
    m.set_cursor_shape(pc::cursor_hidden);
    return m.take_snapshot();
}

// A cell is 9 x 16 pixels, so 80 x 25 cells give 720 x 400, and column n starts at x = 9n. The
// font holds only eight columns; what goes into the ninth depends on the character.
TEST(screenshot, text_cells_use_the_vga_font_colours_and_ninth_column_rule) {
    pc::snapshot s = text_screen();
    image img = pc::render_screen(s);
    ASSERT_EQ(img.width, 720);
    ASSERT_EQ(img.height, 400);
    // The VGA's 6-bit levels 21, 42 and 63 become 85, 170 and 255.
    const std::array<int, 3> yellow{255, 255, 85}, white{255, 255, 255}, black{0, 0, 0}, red{170, 0, 0};
    EXPECT_EQ(rgb_at(img, 0, 0), yellow);
    EXPECT_EQ(rgb_at(img, 7, 15), yellow);
    EXPECT_EQ(rgb_at(img, 8, 0), yellow);  // a block character fills the ninth column too
    // The horizontal line: find its lit row and check column 9 follows column 8.
    int line_y = -1;
    // Bit 0 of a font row is its eighth, rightmost pixel. The row is looked up in the font itself,
    // so the test does not depend on where the glyph has its line; -1 remains if no row reaches
    // the edge.
    for (int y = 0; y < 16; ++y)
        if (pc::font_8x16[0xC4][y] & 1) line_y = y;
    ASSERT_GE(line_y, 0);
    // Cell 1 starts at x = 9, so its ninth column is x = 17. For the vertical line in cell 2 it is
    // 18 + 8 = 26.
    EXPECT_EQ(rgb_at(img, 9 + 8, line_y), white);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(rgb_at(img, 18 + 8, y), black) << y;
    // Blink: shown in the "on" phase, background only in the "off" phase.
    pc::render_options off;
    off.blink_on = false;
    image dark = pc::render_screen(s, off);
    int lit = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 27; x < 36; ++x) {
            // Cell 3 covers x 27 to 35. With blink off all its 144 pixels must be background,
            // while the same pixels in the first image are counted for white: without that count,
            // a letter that was never drawn would pass too.
            EXPECT_EQ(rgb_at(dark, x, y), red);
            lit += rgb_at(img, x, y) == white;
        }
    EXPECT_GT(lit, 10);
}

// Attribute 0xC0 has bit 7 and background 4 set. With blinking disabled the four high bits are one
// colour, 12, light red, and both blink phases must show it. The character is a space, so any
// pixel of the cell is background.
TEST(screenshot, with_blink_off_bit_seven_is_a_bright_background_that_never_blinks) {
    pc::machine m = pc::machine::create();
    m.write_cell(0, 0, {' ', 0xC0});  // blinking black on red, or black on light red
    m.set_cursor_shape(pc::cursor_hidden);
    m.set_blink_enabled(false);
    pc::render_options off;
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
    // Colour table levels run from 0 to 63. Here 63 becomes 255, and 32 x 255 / 63 = 129.5 comes
    // out as 130.
    m.set_dac(77, {63, 32, 0});
    m.store_pixel(0, 77);
    // Offset 63999 is 320 x 200 - 1, the bottom right pixel, so the check at (639, 479) shows that
    // scaling reaches the far corner.
    m.store_pixel(63999, 15);
    image img = pc::render_screen(m.take_snapshot());
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);
    EXPECT_EQ(rgb_at(img, 0, 0), (std::array<int, 3>{255, 130, 0}));
    // Output row 2 still shows source row 0, as 2 / 2.4 is below 1; output column 2 is already
    // source column 1, which was never stored and is black.
    EXPECT_EQ(rgb_at(img, 1, 2), (std::array<int, 3>{255, 130, 0}));  // 2 x 2.4 pixels
    EXPECT_EQ(rgb_at(img, 2, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb_at(img, 639, 479), (std::array<int, 3>{255, 255, 255}));
}

TEST(render, native_size_is_the_cells_in_text_and_the_framebuffer_in_mode_0x13) {
    pc::machine m = pc::machine::create();
    m.set_mode(pc::mode_graphics_256);
    m.set_dac(9, {0, 63, 0});
    // Offset 321 is one row of 320 plus 1, the pixel at (1, 1). Its black neighbour at (0, 1)
    // would catch an image shifted by a column.
    m.store_pixel(321, 9);
    pc::image img;
    pc::render_native(m.take_snapshot(), img);
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 200);
    EXPECT_EQ(rgb_at(img, 1, 1), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgb_at(img, 0, 1), (std::array<int, 3>{0, 0, 0}));
    // The mode changes between two renders into one image, so the second must replace the size the
    // first left there.
    m.set_mode(pc::mode_text_co80);
    pc::render_native(m.take_snapshot(), img);  // the same image, reused
    EXPECT_EQ(img.width, 720);
    EXPECT_EQ(img.height, 400);
}

// The tighter side decides and the rest is halved, rounding down. 1920 x 1080 is bound by height:
// 1080 x 4 / 3 = 1440 wide, (1920 - 1440) / 2 = 240 from the left. 800 x 1000 is bound by width:
// 600 high, 200 from the top. 721 x 400 gives 533 wide and 94 left. A side of 0 gives an empty
// area.
TEST(render, fit_4_3_centres_the_largest_four_to_three_area) {
    struct {
        int w, h;
        pc::area a;
    } cases[] = {
        {640, 480, {0, 0, 640, 480}},  {1920, 1080, {240, 0, 1440, 1080}}, {800, 1000, {0, 200, 800, 600}},
        {721, 400, {94, 0, 533, 400}}, {0, 480, {}},                       {3, 1, {1, 0, 1, 1}},
    };
    for (const auto &c : cases) EXPECT_EQ(pc::fit_4_3(c.w, c.h), c.a) << c.w << "x" << c.h;
}

TEST(pcshot, writes_pngs_of_a_running_program_at_the_script_moments) {
    zm_test::pc_run run;
    run.install_stubs({"child"});
    run.stub_script("child", "mark AB");
    // Each key step holds the child until pcshot sends a key, so the first shot is taken with AB
    // marked, and x lets the child go on to CD. The three key steps match the script's x, y and
    // key:end.
    run.stub_script("child", "key");
    run.stub_script("child", "mark CD");
    run.stub_script("child", "key");
    run.stub_script("child", "key");
    std::string first = (run.dir / "first.png").string(), second = (run.dir / "second.png").string();
    ASSERT_EQ(run_pcshot(run, {"-C", run.dir.string(), "shot:" + first + " x shot:" + second + " y key:end end",
                               "./child"}),
              0)
        << run.read_file("stderr.log");
    png_file a, b;
    ASSERT_TRUE(read_png(first, a));
    EXPECT_EQ(a.img.width, 720);
    EXPECT_EQ(a.img.height, 400);
    // 720 pixels across 4 units are 180 a unit, and 400 down 3 units are 133.3; 180 x 20 and 133.3
    // x 27 are both 3600. Multiplying crosswise keeps the check in whole numbers.
    EXPECT_EQ(a.per_unit_x * 20, a.per_unit_y * 27) << "a text mode's pixel is 20 wide to 27 high on the monitor";
    ASSERT_TRUE(read_png(second, b));
    // A logged key is the scan code followed by the character: 2d and 78 for x. The End key has no
    // character, hence 00.
    EXPECT_EQ(run.log(), (std::vector<std::string>{"child", "child key 2d78", "child key 1579", "child key 4f00"}))
        << "key:end is the End key; end waits for the end";
}

TEST(pcshot, four_to_three_gives_square_pixels) {
    zm_test::pc_run run;
    run.install_stubs({"child"});
    run.stub_script("child", "key");
    std::string path = (run.dir / "square.png").string();
    ASSERT_EQ(run_pcshot(run, {"-C", run.dir.string(), "--no-cursor", "--4:3", "shot:" + path + " x end", "./child"}),
              0)
        << run.read_file("stderr.log");
    png_file p;
    ASSERT_TRUE(read_png(path, p));
    EXPECT_EQ(p.img.width, 720);
    // The width stays at 720 and the height grows from 400 to 720 x 3 / 4 = 540, so the shape is
    // in the pixels themselves and both densities are equal.
    EXPECT_EQ(p.img.height, 540);
    EXPECT_EQ(p.per_unit_x, p.per_unit_y);
}

TEST(pcshot, ansi_bbs_draws_the_picture_in_code_page_437_blocks_of_the_16_colours) {
    zm_test::pc_run run;
    run.install("reader", "reader");  // its title picture
    std::string path = (run.dir / "bbs.png").string();
    ASSERT_EQ(run_pcshot(run, {"-C", run.dir.string(), "--no-cursor", "--ansi-bbs", "shot:" + path, "./reader"}), 0)
        << run.read_file("stderr.log");
    png_file p;
    ASSERT_TRUE(read_png(path, p));
    EXPECT_EQ(p.img.width, 720) << "a text screen of blocks, not the picture";
    EXPECT_EQ(p.img.height, 400);
    // A set, so that each colour is compared with the palette once and not for all 288,000 pixels.
    // Its size also tells a picture from a blank screen, whose few colours would pass the palette
    // check.
    std::set<std::array<int, 3>> colours;
    for (int y = 0; y < p.img.height; ++y)
        for (int x = 0; x < p.img.width; ++x) colours.insert(rgb_at(p.img, x, y));
    for (const auto &c : colours) {
        bool vga = false;
        for (int i = 0; i < 16; ++i) {
            pc::rgb6 v = pc::text_palette_colour(uint8_t(i));
            // Whole-number division loses nothing here, as the text colours' levels are multiples
            // of 21, each worth 85.
            vga |= c == std::array<int, 3>{v.r * 255 / 63, v.g * 255 / 63, v.b * 255 / 63};
        }
        EXPECT_TRUE(vga) << c[0] << "," << c[1] << "," << c[2];
    }
    EXPECT_GT(colours.size(), 4u) << "the picture, not a blank screen";
}

TEST(pcshot, ice_colours_art_shows_bright_backgrounds) {
    zm_test::pc_run run;
    run.install("menu.com", "menu.com");
    // The art asks for blink on a red background and draws two spaces in it. 0x1a ends the text,
    // and the SAUCE record comes after it.
    run.write_file("ice.mnu", "\x1b[2J\x1b[5;41m  \x1b[0m\x1a" + zm_test::sauce_record({"Ice", "", "", 80, true}));
    std::string path = (run.dir / "ice.png").string();
    ASSERT_EQ(run_pcshot(run, {"-C", run.dir.string(), "--no-cursor", "shot:" + path, "menu.com", "ice.mnu"}), 0)
        << run.read_file("stderr.log");
    png_file p;
    ASSERT_TRUE(read_png(path, p));
    EXPECT_EQ(rgb_at(p.img, 4, 8), (std::array<int, 3>{255, 85, 85})) << "light red, never a blinking red";
}

// An animated GIF as a viewer shows it: each frame painted over the last,
// with how long it stays.
struct gif_frame {
    image canvas;
    int delay_cs = 0;
};

// An empty list stands for a file that could not be opened or decoded, so callers must check the
// size before they take a frame.
std::vector<gif_frame> read_gif(const std::string &path) {
    int e = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &e);
    std::vector<gif_frame> frames;
    if (!gif) return frames;
    if (DGifSlurp(gif) == GIF_OK) {
        // One canvas, black at first, serves all frames, because a frame may cover only part of
        // the screen. Each pixel of a frame overwrites what is there; transparency and disposal
        // are not looked at.
        image canvas{gif->SWidth, gif->SHeight, std::vector<uint8_t>(size_t(gif->SWidth * gif->SHeight) * 3), 1, 1};
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage &im = gif->SavedImages[i];
            // A frame's own colour map goes before the file's shared one.
            const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
            for (int y = 0; y < im.ImageDesc.Height; ++y)
                for (int x = 0; x < im.ImageDesc.Width; ++x) {
                    const GifColorType &c = map->Colors[im.RasterBits[y * im.ImageDesc.Width + x]];
                    uint8_t *p = canvas.pixel(im.ImageDesc.Left + x, im.ImageDesc.Top + y);
                    p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
                }
            GraphicsControlBlock gcb{};
            // The delay is in hundredths of a second and stays 0 for a frame without a control
            // block.
            DGifSavedExtensionToGCB(gif, i, &gcb);
            // The canvas is copied, as the next frame paints over it.
            frames.push_back({canvas, gcb.DelayTime});
        }
    }
    DGifCloseFile(gif, &e);
    return frames;
}

// `img` centred on black in a canvas of w x h.
image centred(const image &img, int w, int h) {
    // The zeroed bytes are the black border. The canvas must be at least as large as the image, or
    // the offsets go negative: 400 rows in 480 leave 40 above and 40 below.
    image out{w, h, std::vector<uint8_t>(size_t(w * h) * 3), 1, 1};
    for (int y = 0; y < img.height; ++y)
        std::copy_n(img.pixel(0, y), img.width * 3, out.pixel((w - img.width) / 2, (h - img.height) / 2 + y));
    return out;
}

// The reader's title picture, then the main menu drawn at 57,600 bits a
// second (2,973 bytes: 0.52 s), recorded: the frames are pcshot's pictures,
// the menu arrives over many of them, and the delays add up to its time.
TEST(pcshot, animate_writes_the_run_as_frames_of_pcshots_own_pixels_at_the_line_pace) {
    zm_test::pc_run run;
    run.install("reader", "reader");
    run.install("menu.com", "menu.com");
    std::ifstream menu(std::string(ZM_ISSUE_DIR) + "/main.mnu", std::ios::binary);
    std::stringstream bytes;
    bytes << menu.rdbuf();
    // The menu file is copied into the run's folder, which -C makes pcshot's working folder.
    run.write_file("main.mnu", bytes.str());
    std::string title = (run.dir / "title.png").string(), main = (run.dir / "main.png").string(),
                gif = (run.dir / "run.gif").string();
    // Both PNGs and the GIF come from the same run, so frames can be compared with the PNGs byte
    // for byte.
    ASSERT_EQ(run_pcshot(run, {"-C", run.dir.string(), "--baud", "57600", "--animate", gif,
                               "shot:" + title + " space shot:" + main, "./reader"}),
              0)
        << run.read_file("stderr.log");
    png_file t, m;
    ASSERT_TRUE(read_png(title, t));
    ASSERT_TRUE(read_png(main, m));
    auto frames = read_gif(gif);
    ASSERT_GE(frames.size(), 3u);
    const image &last = frames.back().canvas;
    ASSERT_EQ(last.width, 720);   // the text's width
    ASSERT_EQ(last.height, 480);  // the picture's height
    EXPECT_TRUE(last.rgb == centred(m.img, 720, 480).rgb) << "the last frame is the menu's PNG";
    image title_frame = centred(t.img, 720, 480);
    size_t first_text = 0;
    // There is no break: first_text ends up one past the last frame that equals the title, and 0
    // means that none did. Titles at frames 0 to 3 would give 4.
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].canvas.rgb == title_frame.rgb) first_text = i + 1;
    ASSERT_GT(first_text, 0u) << "a frame is the title's PNG";
    ASSERT_LT(first_text, frames.size());
    EXPECT_GE(frames.size() - first_text, 5u) << "the menu comes in steps";
    int drawing_cs = 0;
    // The last frame is left out, since its delay is how long the finished menu stays and not time
    // spent drawing.
    for (size_t i = first_text; i + 1 < frames.size(); ++i) {
        EXPECT_GE(frames[i].delay_cs, 2) << "no frame shorter than viewers show";
        drawing_cs += frames[i].delay_cs;
    }
    // At ten bits a byte the line carries 5,760 bytes a second, so the menu takes about 52
    // hundredths. 50 leaves room for rounding, and the wide upper limit for a busy machine.
    EXPECT_GE(drawing_cs, 50) << "2,973 bytes at 5,760 a second";
    EXPECT_LT(drawing_cs, 500);
}

// A 59-row art file drawn whole: every row of the renderer's document, the
// picture 59 rows of 16 pixel lines high.
TEST(pcshot, whole_draws_every_row_of_a_long_art_file) {
    zm_test::pc_run run;
    std::string art;
    // Row r has 40 spaces on background r % 8. The colour is reset before the line break, so it
    // does not run into the rest of the row or the next one.
    for (int r = 0; r < 59; ++r) art += "\x1b[4" + std::to_string(r % 8) + "m" + std::string(40, ' ') + "\x1b[0m\r\n";
    run.write_file("long.ans", art);
    std::string path = (run.dir / "whole.png").string();
    ASSERT_EQ(run_pcshot(run, {"--whole", path, (run.dir / "long.ans").string()}), 0) << run.read_file("stderr.log");

    ansi::line_buffer buffer;
    ansi::renderer r(buffer);
    r.feed(art);
    // The expected rows come from the renderer fed with the same bytes. The final line break puts
    // the cursor on a 60th row, which must not count as part of the document.
    auto doc = buffer.take_document(r.row(), r.col());
    ASSERT_EQ(doc.size(), 59u);
    png_file p;
    ASSERT_TRUE(read_png(path, p));
    ASSERT_EQ(p.img.width, 720);
    ASSERT_EQ(p.img.height, 59 * 16);
    EXPECT_EQ(p.per_unit_x * 20, p.per_unit_y * 27);
    for (int row = 0; row < 59; ++row) {
        // The shift binds before the mask: bits 4 to 6 are the background, and bit 7 is dropped.
        // ANSI and VGA number colours differently, so ANSI 41, red, is 4 here.
        pc::rgb6 want = pc::text_palette_colour(uint8_t(doc[size_t(row)][20].attr >> 4 & 7));
        // Samples the middle of column 20, x = 184, well inside the 40 coloured spaces.
        EXPECT_EQ(rgb_at(p.img, 20 * 9 + 4, row * 16 + 8),
                  (std::array<int, 3>{pc::dac_to_8bit(want.r), pc::dac_to_8bit(want.g), pc::dac_to_8bit(want.b)}))
            << "row " << row;
    }

    // Real art: one of the examples of Debian's ansilove package, 59 rows.
    const std::filesystem::path example = "/usr/share/doc/ansilove/examples/burps/bs-alove.ans";
    // The skip leaves the test at this point, after the checks on the generated art have run;
    // without a failure among them the whole test is reported as skipped.
    if (!std::filesystem::exists(example)) GTEST_SKIP() << "Debian's ansilove package is not installed";
    ASSERT_EQ(run_pcshot(run, {"--whole", path, example.string()}), 0) << run.read_file("stderr.log");
    ASSERT_TRUE(read_png(path, p));
    EXPECT_EQ(p.img.height, 59 * 16);
}

}  // namespace
