// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host for ANSI-BBS terminals (chosen by TERM): code page 437
// bytes, 16 colours with bold and blink, only the cursor and erase sequences
// such a terminal knows, no question it could print, keys as it sends them,
// and the title picture in half blocks and shades.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "vterm_terminal.h"

namespace {

using zm_term_test::terminal_options;
using zm_term_test::only_bbs_sequences;
using zm_term_test::vterm_terminal;

constexpr const char probe[] = "term_probe";
constexpr const char *bbs_terms[] = {"ansi", "ansi-bbs", "pcansi", "syncterm", "scoansi"};

// PC colour number to ANSI's (blue and red swapped).
constexpr int ansi_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};

terminal_options bbs(const char *term) {
    terminal_options o;
    o.rows = 25;
    o.cols = 80;
    o.env = {{"TERM", term}};
    o.cp437 = true;
    return o;
}

std::string diagnostics(const vterm_terminal &t) { return "screen:\n" + t.screen_text() + "stderr:\n" + t.stderr_text(); }

TEST(ansi_bbs, code_page_437_bytes_and_16_colours_with_bold_and_blink_for_each_name) {
    for (const char *term : bbs_terms) {
        SCOPED_TRACE(term);
        vterm_terminal t(bbs(term));
        t.start(probe, {"grid", "wait"});
        ASSERT_TRUE(t.wait_for([&] { return t.cell(8, 63).ch == U'A' && t.cell(3, 63).ch == U'\u00a0'; })) << diagnostics(t);
        for (int code = 0x21; code < 0x100; ++code) {
            if (code == 0x7F) continue;
            auto c = t.cell(code / 64, code % 64);
            EXPECT_NE(c.ch, U' ') << "code " << code;  // every glyph came as its byte (the blank aside)
            EXPECT_EQ(c.fg.indexed.idx, 7) << "code " << code;
            EXPECT_EQ(c.bg.indexed.idx, ansi_of[1]) << "code " << code;
        }
        for (int code : {0x01, 0x07, 0x0D, 0x10, 0x18, 0x1B, 0x7F})  // stand-ins, not controls
            EXPECT_GT(t.cell(code / 64, code % 64).ch, U' ') << "code " << code;
        EXPECT_EQ(t.bells(), 0);
        for (int attr = 0; attr < 256; ++attr) {
            auto c = t.cell(5 + attr / 64, attr % 64);
            ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.bg)) << "attribute " << attr;
            EXPECT_EQ(c.fg.indexed.idx, ansi_of[attr & 7]) << "attribute " << attr;
            EXPECT_EQ(c.bold, (attr & 8) != 0) << "attribute " << attr;
            EXPECT_EQ(c.bg.indexed.idx, ansi_of[(attr >> 4) & 7]) << "attribute " << attr;
            EXPECT_EQ(c.blink, (attr & 0x80) != 0) << "attribute " << attr;
        }
        t.type("x");
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_TRUE(only_bbs_sequences(t.raw()));
        EXPECT_TRUE(t.dcs_strings().empty() && t.apc_strings().empty()) << "a question or a picture went out";
    }
}

TEST(ansi_bbs, keys_as_ansi_bbs_terminals_send_them) {
    vterm_terminal t(bbs("syncterm"));
    t.start(probe, {"text:0:ready", "keys:14"});
    ASSERT_TRUE(t.wait_text(0, "ready")) << diagnostics(t);
    struct step {
        const char *bytes, *word;
    } steps[] = {
        {"\e[A", "4800"}, {"\e[D", "4b00"}, {"\e[H", "4700"}, {"\e[K", "4f00"},  // SyncTERM's End
        {"\e[V", "4900"}, {"\e[U", "5100"}, {"\e[@", "5200"},                      // PgUp, PgDn, Insert
        {"\x7f", "0e08"}, {"\b", "0e08"},                                          // DEL and BS: Backspace
        {"\x82", "0082"}, {"\xdb", "00db"},                                        // code page 437 bytes, not UTF-8
        {"\eOP", "3b00"}, {"\r", "1c0d"}, {"a", "1e61"},
    };
    std::string expect = "keys:";
    for (const auto &s : steps) {
        t.type(s.bytes);
        expect += std::string(" ") + s.word;
        // (At the end the screen moves up a row for the shell's prompt.)
        ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find(expect + "\n") != std::string::npos; }))
            << "expected " << expect << "\n" << diagnostics(t);
    }
    EXPECT_EQ(t.wait_exit(), 0);
}

// The probe's own colour table for its picture, and which entry each pixel has.
struct rgb {
    int r, g, b;
};
rgb picture_colour(int i) {
    auto s = [](int v) { return v * 255 / 63; };
    return {s((i & 7) * 9), s((i >> 3 & 7) * 9), s((i >> 6) * 21)};
}
int picture_index(int x, int y) { return (y / 25) * 32 + x / 10; }

// The 16 VGA text colours, and the nearest of them to a colour.
constexpr rgb vga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
int nearest_vga(rgb c) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < 16; ++i) {
        long d = long(c.r - vga[i].r) * (c.r - vga[i].r) + long(c.g - vga[i].g) * (c.g - vga[i].g) +
                 long(c.b - vga[i].b) * (c.b - vga[i].b);
        if (best_d < 0 || d < best_d) best = i, best_d = d;
    }
    return best;
}

TEST(ansi_bbs, the_picture_in_half_blocks_of_the_16_colours) {
    vterm_terminal t(bbs("ansi-bbs"));
    t.start(probe, {"mode:13", "picture", "wait", "mode:3", "text:0:back", "wait"});
    const std::u32string blocks = U" \u2580\u2584\u258C\u2590\u2588\u2591\u2592\u2593";
    constexpr int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // What a cell shows at its top left and bottom right: the foreground
    // (bright with bold) or the background, by its block; -1 for a shade.
    auto shown = [&](int r, int c, bool top_left) {
        auto cell = t.cell(r, c);
        int fg = pc_of_ansi[cell.fg.indexed.idx & 7] + (cell.bold ? 8 : 0), bg = pc_of_ansi[cell.bg.indexed.idx & 7];
        switch (cell.ch) {
        case U'\u2588': return fg;
        case U' ': return bg;
        case U'\u2580': case U'\u258C': return top_left ? fg : bg;
        case U'\u2584': case U'\u2590': return top_left ? bg : fg;
        default: return -1;
        }
    };
    // Drawn in full (a frame may come while the probe still fills it): every
    // cell of one colour in the picture shows the VGA colour nearest to it.
    int wrong = 0, halves = 0;
    auto drawn = [&] {
        wrong = halves = 0;
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                if (r == 24 && c == 79) continue;  // never written: it would scroll a terminal that wraps at once
                char32_t ch = t.cell(r, c).ch;
                halves += ch >= 0x2580 && ch <= 0x2590;
                int i = picture_index(c * 4, r * 8);
                if (picture_index(c * 4 + 3, r * 8 + 7) != i) continue;
                int want = nearest_vga(picture_colour(i)), a = shown(r, c, true), b = shown(r, c, false);
                if (a >= 0 && (a != want || b != want)) ++wrong;
            }
        return wrong == 0;
    };
    ASSERT_TRUE(t.wait_for(drawn)) << wrong << " cells not in their nearest colour\n" << diagnostics(t);
    EXPECT_GT(halves, 0) << "the edges between colours as half blocks";
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            auto cell = t.cell(r, c);
            if (r == 24 && c == 79) continue;
            EXPECT_NE(blocks.find(cell.ch), std::u32string::npos) << "cell " << r << "," << c;
            EXPECT_FALSE(cell.blink);
        }
    t.type("x");
    // The text screen comes as one frame, row by row: complete once its last row is.
    ASSERT_TRUE(t.wait_for([&] { return t.row_text(0) == "back" && t.row_text(24).empty(); })) << diagnostics(t);
    EXPECT_EQ(t.row_text(1), "");
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(only_bbs_sequences(t.raw()));
}

// A terminal that wraps at once after the 80th column and knows no ?7l (as
// ANSI.SYS and the DOS terminal programs): a full screen of text, every cell
// written, and a picture shows as on a terminal that keeps to the last
// column, all but the last cell (writing it would scroll the screen).
TEST(ansi_bbs, a_terminal_that_wraps_at_once_shows_the_pcs_screen_all_but_its_last_cell) {
    const std::vector<std::vector<std::string>> runs = {{"passes:1"}, {"mode:13", "picture", "wait"}, {"grid", "wait"}};
    for (const auto &args : runs) {
        SCOPED_TRACE(args[0]);
        terminal_options o = bbs("ansi");
        o.wraps_at_once = true;
        vterm_terminal wrapping(o), keeping(bbs("ansi"));
        wrapping.start(probe, args);
        keeping.start(probe, args);
        ASSERT_TRUE(wrapping.wait_for([&] {
            keeping.wait_for([] { return false; }, std::chrono::milliseconds(5));
            return keeping.screen_text().find_first_not_of(" \n") != std::string::npos && same_screen(wrapping, keeping, true);
        })) << same_screen(wrapping, keeping, true).message();
        EXPECT_TRUE(wrapping.scrollback().empty()) << "the screen never scrolled";
        wrapping.type("x");
        keeping.type("x");
        EXPECT_EQ(wrapping.wait_exit(), 0);
        EXPECT_EQ(keeping.wait_exit(), 0);
    }
}

}  // namespace
