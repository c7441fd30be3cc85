// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host in a real terminal emulator: a program of the project runs
// as the first program on a pseudo-terminal that libvterm reads, and the test
// looks at libvterm's screen, its modes and the terminal's settings.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sixel.h>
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
#include "sauce_record.h"
#include "vterm_terminal.h"

namespace {

using zm_term_test::terminal_options;
using zm_term_test::count;
using zm_term_test::vterm_terminal;

constexpr const char probe[] = "term_probe";

// Code page 437 as Unicode (from the code page's published table): the glyph
// each byte must show, the control codes included.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct rgb {
    int r, g, b;
    bool operator==(const rgb &) const = default;
};

// The VGA's 16 text colours, 8 bits a channel.
constexpr rgb vga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

std::ostream &operator<<(std::ostream &o, const rgb &c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

std::optional<rgb> rgb_of(const VTermColor &c) {
    if (!VTERM_COLOR_IS_RGB(&c)) return std::nullopt;
    return rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
}

int index_of(const VTermColor &c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }

// The probe's own colour table for its picture, 6 bits scaled to 8.
rgb picture_colour(int i) {
    auto s = [](int v) { return v * 255 / 63; };
    return {s((i & 7) * 9), s((i >> 3 & 7) * 9), s((i >> 6) * 21)};
}
int picture_index(int x, int y) { return (y / 25) * 32 + x / 10; }

bool grid_shown(const vterm_terminal &t) { return t.cell(8, 63).ch == U'A' && t.cell(3, 63).ch == cp437[255]; }

std::string diagnostics(const vterm_terminal &t) { return "screen:\n" + t.screen_text() + "stderr:\n" + t.stderr_text(); }

TEST(terminal_host, shows_all_256_codes_as_their_glyphs_and_every_attribute_in_the_vga_colours) {
    vterm_terminal t;
    t.start(probe, {"grid", "wait"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    for (int code = 0; code < 256; ++code) {
        auto c = t.cell(code / 64, code % 64);
        EXPECT_EQ(c.ch, cp437[code]) << "code " << code;
        EXPECT_EQ(rgb_of(c.fg), vga[7]) << "code " << code;
        EXPECT_EQ(rgb_of(c.bg), vga[1]) << "code " << code;
    }
    for (int attr = 0; attr < 256; ++attr) {
        auto c = t.cell(5 + attr / 64, attr % 64);
        EXPECT_EQ(rgb_of(c.fg), vga[attr & 15]) << "attribute " << attr;
        EXPECT_EQ(rgb_of(c.bg), vga[(attr >> 4) & 7]) << "attribute " << attr;
        EXPECT_EQ(c.blink, (attr & 0x80) != 0) << "attribute " << attr;
        EXPECT_FALSE(c.bold || c.underline || c.reverse) << "attribute " << attr;
    }
    // The control codes were drawn, not obeyed: no bell, no title, and the
    // rest of the screen is the PC's blank light grey on black.
    EXPECT_EQ(t.bells(), 0);
    EXPECT_FALSE(t.title_set());
    EXPECT_EQ(rgb_of(t.cell(24, 79).bg), vga[0]);
    EXPECT_EQ(t.cell(24, 80).ch, U' ');
    EXPECT_EQ(t.raw().find("\e]"), std::string::npos) << "an OSC went out";
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, an_escape_byte_on_the_screen_is_an_arrow_not_a_sequence) {
    vterm_terminal t;
    // Esc, bell, the 8-bit CSI and OSC bytes, then what would follow an OSC that sets the title.
    t.start(probe, {"cell:0:0:1b:07", "cell:0:1:5d:07", "cell:0:2:30:07", "cell:0:3:3b:07", "cell:0:4:07:07",
                    "cell:0:5:9b:07", "cell:0:6:9d:07", "text:1:end", "wait"});
    ASSERT_TRUE(t.wait_text(1, "end")) << diagnostics(t);
    EXPECT_EQ(t.row_text(0), "\u2190]0;\u2022\u00a2\u00a5");
    EXPECT_EQ(t.bells(), 0);
    EXPECT_FALSE(t.title_set());
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, colours_are_24_bit_where_the_terminal_has_them_else_the_palettes_nearest) {
    struct depth_case {
        std::map<std::string, std::string> env;
        const char *what;
        int fg_index, bg_index;  // -1: 24-bit
        bool reports_pen = false;
    } cases[] = {
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "COLORTERM=truecolor", -1, -1},
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "24bit"}}, "COLORTERM=24bit", -1, -1},
        // Yellow FFFF55 is cube (5, 5, 1); blue 0000AA is cube (0, 0, 3).
        {{{"TERM", "xterm-256color"}}, "terminfo: 256 colours", 16 + 36 * 5 + 6 * 5 + 1, 16 + 3},
        // Its 8 colours are its own palette's (mlterm's blue is 0,0,238): the cube instead.
        {{{"TERM", "xterm"}}, "terminfo: 8 colours", 16 + 36 * 5 + 6 * 5 + 1, 16 + 3},
        // The Linux console's palette is the VGA's: yellow is bright yellow (ANSI 11), blue is ANSI 4.
        {{{"TERM", "linux"}}, "the Linux console", 11, 4},
        // xterm's own TERM says 8 colours, but asked, it keeps a 24-bit colour.
        {{{"TERM", "xterm"}}, "a 24-bit colour kept, whatever terminfo says", -1, -1, true},
    };
    for (const auto &c : cases) {
        terminal_options o;
        o.env = c.env;
        o.reports_pen = c.reports_pen;
        vterm_terminal t(o);
        t.start(probe, {"grid", "wait"});
        ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << c.what << "\n" << diagnostics(t);
        auto cell = t.cell(5, 0x1E);  // attribute 0x1E: yellow on blue
        if (c.fg_index < 0) {
            EXPECT_EQ(rgb_of(cell.fg), vga[14]) << c.what;
            EXPECT_EQ(rgb_of(cell.bg), vga[1]) << c.what;
        } else {
            EXPECT_EQ(index_of(cell.fg), c.fg_index) << c.what;
            EXPECT_EQ(index_of(cell.bg), c.bg_index) << c.what;
        }
        t.type("x");
        EXPECT_EQ(t.wait_exit(), 0) << c.what;
    }
}

TEST(terminal_host, blinking_cells_blink_by_redrawing_where_the_terminal_shows_sgr_5_steady) {
    terminal_options o;
    o.env = {{"TERM", "xterm-kitty"}, {"COLORTERM", "truecolor"}};
    vterm_terminal t(o);
    // A blinking bright white A beside a steady B; then the A stops blinking.
    t.start(probe, {"cell:0:0:41:8f", "cell:0:1:42:0f", "wait", "cell:0:0:41:0f", "text:1:steady", "wait"});
    auto a_shown = [&] {
        auto c = t.cell(0, 0);
        return c.ch == U'A' && rgb_of(c.fg) == vga[15] && rgb_of(c.bg) == vga[0];
    };
    auto a_hidden = [&] {
        auto c = t.cell(0, 0);
        return (c.ch == U' ' || rgb_of(c.fg) == rgb_of(c.bg)) && rgb_of(c.bg) == vga[0];
    };
    auto b_steady = [&] { return t.cell(0, 1).ch == U'B' && rgb_of(t.cell(0, 1).fg) == vga[15]; };
    for (int phase = 0; phase < 4; ++phase) {
        // (A frame may come between the probe's two cells: B is waited for too.)
        ASSERT_TRUE(t.wait_for([&] { return (phase % 2 ? a_hidden() : a_shown()) && b_steady(); }))
            << "phase " << phase << "\n" << diagnostics(t);
        EXPECT_FALSE(t.cell(0, 0).blink) << "SGR 5 sent to a terminal that ignores it";
    }
    t.type("x");
    ASSERT_TRUE(t.wait_text(1, "steady")) << diagnostics(t);
    EXPECT_TRUE(a_shown());
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

// An art file in a directory of its own, gone with it.
struct art_file {
    std::filesystem::path dir, path;
    explicit art_file(const std::string &bytes) {
        char tmpl[] = "/tmp/zm-term-art-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        path = dir / "art.ans";
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~art_file() { std::filesystem::remove_all(dir); }
};

TEST(terminal_host, art_saved_with_ice_colours_shows_bright_backgrounds_that_never_blink) {
    art_file art("\x1b[5;41;37mB\x1b[0m\x1a" + zm_test::sauce_record({"Ice", "", "", 80, true}));
    vterm_terminal t;
    t.start("view.com", {art.path});
    auto shown = [&] { return t.cell(0, 0).ch == U'B' && rgb_of(t.cell(0, 0).bg) == vga[12]; };
    ASSERT_TRUE(t.wait_for(shown)) << diagnostics(t);
    EXPECT_FALSE(t.cell(0, 0).blink);
    EXPECT_EQ(rgb_of(t.cell(0, 0).fg), vga[7]);
    t.type("\x1b");
    EXPECT_EQ(t.wait_exit(), 0);
}

// ZEPHRIN_BAUD: the art arrives on the terminal as the line brings it, in
// the frames the host draws on the way (1,560 characters at 19,200 bits a
// second: 0.8 s).
TEST(terminal_host, at_a_line_speed_from_the_environment_the_art_arrives_in_steps) {
    art_file art(std::string(1560, 'x'));
    terminal_options o;
    o.env["ZEPHRIN_BAUD"] = "19200";
    vterm_terminal t(o);
    t.start("menu.com", {art.path});
    auto xs = [&] {
        std::string s = t.screen_text();
        return std::count(s.begin(), s.end(), 'x');
    };
    std::set<long> steps;
    ASSERT_TRUE(t.wait_for([&] {
        long n = xs();
        if (n > 0 && n < 1560) steps.insert(n);
        return steps.size() >= 3;
    })) << diagnostics(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(xs(), 1560);
}

TEST(terminal_host, a_blinking_cell_is_left_with_its_glyph_when_the_program_ends_in_the_dark_phase) {
    terminal_options o;
    o.env = {{"TERM", "xterm-kitty"}, {"COLORTERM", "truecolor"}};
    vterm_terminal t(o);
    t.start(probe, {"cell:0:0:41:8f", "wait"});
    ASSERT_TRUE(t.wait_for([&] { return t.cell(0, 0).ch == U'A'; })) << diagnostics(t);
    ASSERT_TRUE(t.wait_for([&] { return t.cell(0, 0).ch != U'A'; })) << diagnostics(t);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.cell(0, 0).ch, U'A');
    EXPECT_EQ(rgb_of(t.cell(0, 0).fg), vga[15]);
}

TEST(terminal_host, cursor_stands_at_its_place_in_its_shape_or_is_hidden) {
    vterm_terminal t;
    t.start(probe, {"cursor:3:7", "shape:0:f", "wait", "shape:20:0", "wait", "shape:d:e", "cursor:4:2", "wait"});
    ASSERT_TRUE(t.wait_for([&] {
        return t.cursor() == std::pair(3, 7) && t.cursor_visible() && t.cursor_shape() == VTERM_PROP_CURSORSHAPE_BLOCK;
    })) << diagnostics(t);
    t.type("x");
    ASSERT_TRUE(t.wait_for([&] { return !t.cursor_visible(); }));
    t.type("x");
    ASSERT_TRUE(t.wait_for([&] {
        return t.cursor() == std::pair(4, 2) && t.cursor_visible() && t.cursor_shape() == VTERM_PROP_CURSORSHAPE_UNDERLINE;
    }));
    EXPECT_TRUE(t.cursor_blink());
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.last_cursor_style(), 0) << "the terminal's own cursor style given back";
}

TEST(terminal_host, the_bell_rings_the_terminals_bell) {
    vterm_terminal t;
    t.start(probe, {"bell", "text:0:rung", "wait"});
    ASSERT_TRUE(t.wait_text(0, "rung"));
    EXPECT_TRUE(t.wait_for([&] { return t.bells() == 1; }));
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.bells(), 1);
}

TEST(terminal_host, keys_arrive_as_pc_key_words_in_raw_mode) {
    vterm_terminal t;
    t.start(probe, {"text:0:ready", "keys:8"});
    ASSERT_TRUE(t.wait_text(0, "ready")) << diagnostics(t);  // typed earlier, keys would meet a cooked terminal
    EXPECT_EQ(t.term_settings().c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
    struct step {
        std::function<void()> type;
        const char *word;
    } steps[] = {
        {[&] { t.type("\x03"); }, "2e03"},                        // Ctrl+C is a key, no signal
        {[&] { t.type("\e"); }, "011b"},                          // a lone Esc, after the wait
        {[&] { t.key(VTERM_KEY_UP); }, "4800"},
        {[&] { t.type("\xc3\xa9"); }, "0082"},                    // e acute in UTF-8, CP437's 0x82
        {[&] { t.type("\e[99;99Xz"); }, "2c7a"},                  // an unknown sequence vanishes whole
        {[&] { t.key(VTermKey(VTERM_KEY_FUNCTION(1)), VTERM_MOD_CTRL); }, "5e00"},
        {[&] { t.unichar('x', VTERM_MOD_ALT); }, "2d00"},
        {[&] { t.type("\x1c"); }, "2b1c"},                        // Ctrl+\ is a key, no SIGQUIT
    };
    std::string expect = "keys:";
    for (auto &s : steps) {
        s.type();
        expect += std::string(" ") + s.word;
        ASSERT_TRUE(t.wait_for([&] { return t.row_text(24) == expect; })) << "expected " << expect << "\n" << diagnostics(t);
    }
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, ctrl_break_is_the_pause_key_or_sigint) {
    vterm_terminal t;
    t.start(probe, {"text:0:ready", "breaks:2", "wait"});
    ASSERT_TRUE(t.wait_text(0, "ready")) << diagnostics(t);
    t.type("\e[57362;5u");  // Ctrl+Pause in kitty's keyboard protocol
    ASSERT_TRUE(t.wait_text(24, "keys: 0000 break")) << diagnostics(t);
    t.signal(SIGINT);
    ASSERT_TRUE(t.wait_text(24, "keys: 0000 break 0000 break")) << diagnostics(t);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0) << "SIGINT is Ctrl-Break, not an end";
}

struct way_out {
    const char *name;
    std::vector<std::string> args;
    int sig;          // sent once "bye" is on the screen; 0: a key instead
    int exit_code;    // -1: any failure
    bool kitty_keyboard;
    // The host ends the run itself and leaves the last screen below the
    // shell's lines; on a crash the shell's screen only comes back.
    bool last_screen = true;
};

// gtest prints the parameter in the test name: its name says it.
void PrintTo(const way_out &w, std::ostream *os) { *os << w.name; }

class terminal_given_back : public testing::TestWithParam<way_out> {};

TEST_P(terminal_given_back, with_the_last_screen_left_visible_and_the_prompt_below_it) {
    const way_out &w = GetParam();
    terminal_options o;
    o.claims_kitty_keyboard = w.kitty_keyboard;
    vterm_terminal t(o);
    t.start(probe, w.args);
    ASSERT_TRUE(t.wait_text(0, "bye")) << diagnostics(t);
    if (w.kitty_keyboard) {
        EXPECT_EQ(t.kitty_keyboard_depth(), 1);
    }
    EXPECT_EQ(t.dec_mode(7), 'l');
    if (w.sig) {
        t.signal(w.sig);
    } else {
        t.type("x");
    }
    int code = t.wait_exit();
    if (w.exit_code >= 0) {
        EXPECT_EQ(code, w.exit_code);
    } else {
        EXPECT_NE(code, 0);
    }

    termios before = t.settings_at_start(), after = t.term_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(t.dec_mode(25), 'h') << "cursor shown";
    EXPECT_EQ(t.dec_mode(7), 'h') << "autowrap back on";
    EXPECT_EQ(t.dec_mode(1036), 'l') << "Alt-sends-Esc back off";
    EXPECT_NE(t.dec_mode(2026), 'h');
    EXPECT_EQ(t.kitty_keyboard_depth(), 0);
    EXPECT_EQ(t.last_cursor_style(), 0);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(t.alt_screen_used());
    EXPECT_EQ(t.dec_mode(1049), 'l') << "back on the normal screen";
    if (w.last_screen) {
        EXPECT_EQ(t.row_text(0), "bye") << diagnostics(t);
        EXPECT_EQ(t.cursor(), std::pair(1, 0)) << "on the row after the text and the cursor";
    } else {
        EXPECT_EQ(t.screen_text(), std::string(size_t(o.rows), '\n')) << "the shell's screen as it was";
        EXPECT_EQ(t.cursor(), std::pair(0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    every_way_out, terminal_given_back,
    testing::Values(way_out{"normal_end", {"text:0:bye", "wait"}, 0, 0, false},
                    way_out{"normal_end_with_kitty_keyboard", {"text:0:bye", "wait"}, 0, 0, true},
                    way_out{"exit_255", {"text:0:bye", "wait", "exit:255"}, 0, 255, false},
                    way_out{"sigterm", {"text:0:bye", "wait"}, SIGTERM, 128 + SIGTERM, true},
                    way_out{"sighup", {"text:0:bye", "wait"}, SIGHUP, 128 + SIGHUP, false},
                    way_out{"segfault", {"text:0:bye", "wait", "crash:segv"}, 0, -1, true, false},
                    way_out{"abort", {"text:0:bye", "wait", "crash:abort"}, 0, 128 + SIGABRT, false, false}),
    [](const testing::TestParamInfo<way_out> &i) { return std::string(i.param.name); });

// Every other signal whose default action ends the process.
INSTANTIATE_TEST_SUITE_P(
    every_terminating_signal, terminal_given_back,
    testing::Values(way_out{"sigusr1", {"text:0:bye", "wait"}, SIGUSR1, 128 + SIGUSR1, false, false},
                    way_out{"sigusr2", {"text:0:bye", "wait"}, SIGUSR2, 128 + SIGUSR2, false, false},
                    way_out{"sigalrm", {"text:0:bye", "wait"}, SIGALRM, 128 + SIGALRM, false, false},
                    way_out{"sigpipe", {"text:0:bye", "wait"}, SIGPIPE, 128 + SIGPIPE, false, false},
                    way_out{"sigxcpu", {"text:0:bye", "wait"}, SIGXCPU, 128 + SIGXCPU, false, false},
                    way_out{"sigxfsz", {"text:0:bye", "wait"}, SIGXFSZ, 128 + SIGXFSZ, false, false},
                    way_out{"sigvtalrm", {"text:0:bye", "wait"}, SIGVTALRM, 128 + SIGVTALRM, false, false},
                    way_out{"sigprof", {"text:0:bye", "wait"}, SIGPROF, 128 + SIGPROF, false, false},
                    way_out{"sigpwr", {"text:0:bye", "wait"}, SIGPWR, 128 + SIGPWR, false, false},
                    way_out{"sigstkflt", {"text:0:bye", "wait"}, SIGSTKFLT, 128 + SIGSTKFLT, false, false},
                    way_out{"sigio", {"text:0:bye", "wait"}, SIGIO, 128 + SIGIO, false, false}),
    [](const testing::TestParamInfo<way_out> &i) { return std::string(i.param.name); });

// The shell's lines stay, once and in order, then the last screen below
// them: on the alternate screen the run leaves them where they are; on a
// terminal without one (the Linux console) they scroll into the scrollback
// as the run starts, and the last screen stays where the run drew it.
TEST(terminal_host, the_shell_lines_stay_above_the_run_and_the_last_screen_below_them) {
    const std::vector<std::string> shell = {"first line", "second line", "$ term_probe"};
    for (const char *term : {"xterm-256color", "linux"}) {
        const bool alt = std::string_view(term) != "linux";
        vterm_terminal t({.env = {{"TERM", term}}});
        t.print_before("first line\r\nsecond line\r\n$ term_probe\r\n");
        t.start(probe, {"text:0:mine", "text:1:more", "wait"});
        ASSERT_TRUE(t.wait_text(1, "more")) << term << diagnostics(t);
        EXPECT_EQ(t.screen_text().find("line"), std::string::npos) << term;
        EXPECT_EQ(t.scrollback().size(), alt ? 0u : shell.size()) << term;
        t.type("x");
        EXPECT_EQ(t.wait_exit(), 0) << term;
        EXPECT_EQ(t.alt_screen_used(), alt) << term;
        std::vector<std::string> history = t.scrollback();
        for (int r = 0; r < 30; ++r) history.push_back(t.row_text(r));
        while (!history.empty() && history.back().empty()) history.pop_back();
        std::vector<std::string> want = shell;
        want.insert(want.end(), {"mine", "more"});
        EXPECT_EQ(history, want) << term << diagnostics(t);
        EXPECT_EQ(t.cursor(), std::pair(alt ? 5 : 2, 0)) << term;
    }
}

TEST(terminal_host, a_small_terminal_asks_for_80x25_and_the_screen_comes_back_when_it_grows) {
    vterm_terminal t;
    t.start(probe, {"grid", "keys:1"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    t.resize(20, 60);
    ASSERT_TRUE(t.wait_text(0, "Please enlarge the terminal to 80 x 25.")) << diagnostics(t);
    t.resize(24, 79);
    t.resize(30, 90);
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t) && t.row_text(0).find("Please") == std::string::npos; }))
        << diagnostics(t);
    EXPECT_EQ(t.cell(0, 1).ch, cp437[1]);
    t.resize(24, 100);  // too small again: asked again
    ASSERT_TRUE(t.wait_text(0, "Please enlarge the terminal to 80 x 25.")) << diagnostics(t);
    t.resize(30, 100);
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    t.type("q");
    ASSERT_TRUE(t.wait_text(24, "keys: 1071"));
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, ctrl_z_gives_the_terminal_back_and_takes_it_again_with_a_full_redraw) {
    vterm_terminal t;
    t.start(probe, {"grid", "keys:1"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    size_t mark = t.raw().size();
    size_t scrollback = t.scrollback().size();
    // The probe's process group belongs to no shell, so the stop itself is
    // skipped by the kernel; the giving back and taking again are not. A key
    // typed right after Ctrl+Z is not lost. (Real stops under a job control
    // shell: the form's and the reader's terminal tests.)
    t.type("\x1a");
    ASSERT_TRUE(t.wait_for([&] {
        std::string after = t.raw().substr(mark);
        size_t back = after.find("\e[?7h"), again = after.find("\e[?7l", back == std::string::npos ? 0 : back);
        return back != std::string::npos && again != std::string::npos &&
               after.find("\u2588", again) != std::string::npos && grid_shown(t);
    })) << diagnostics(t);
    EXPECT_EQ(t.term_settings().c_lflag & ICANON, 0u) << diagnostics(t);
    std::string after = t.raw().substr(mark);
    EXPECT_LT(after.find("\e[?7h"), 64u) << "nothing drawn before the terminal is given back";
    EXPECT_EQ(after.find("\e[?7h", after.find("\e[?7h") + 1), std::string::npos) << "given back once";
    EXPECT_EQ(t.scrollback().size(), scrollback) << "nothing pushed into the scrollback";
    t.type("q");
    ASSERT_TRUE(t.wait_text(24, "keys: 1071")) << "Ctrl+Z was no key";
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, continued_after_a_stop_it_sets_the_terminal_up_and_redraws) {
    vterm_terminal t;
    t.start(probe, {"grid", "wait"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    // What a shell does while a job is stopped: its own settings, its own output.
    t.set_term_settings(t.settings_at_start());
    t.print_before("\e[H\e[2J$ fg\r\n");
    ASSERT_FALSE(grid_shown(t));
    t.signal(SIGCONT);
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    EXPECT_EQ(t.term_settings().c_lflag & ICANON, 0u);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

// Started in the background of a job control shell: it stops as it takes
// the terminal, and fg sets the terminal up and draws once.
TEST(terminal_host, started_in_the_background_it_waits_for_fg_and_draws_once) {
    vterm_terminal t({.job_control = true, .in_background = true});
    t.start(probe, {"grid", "keys:1"});
    ASSERT_TRUE(t.wait_for([&] { return t.stopped(); })) << diagnostics(t);
    auto prompts = [&] { return count(t.raw(), zm_term_test::shell_prompt); };
    // fg continues it only once the shell has seen it stop, which the shell
    // tells before a prompt: an empty command at each prompt until it has.
    size_t typed_at = 0;
    ASSERT_TRUE(t.wait_for([&] {
        if (t.raw().find("Stopped") != std::string::npos) return true;
        if (size_t now = prompts(); now > typed_at) typed_at = now, t.type(":\r");
        return false;
    })) << diagnostics(t);
    t.type("fg\r");
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    t.type("q");
    // On the alternate screen, or (once it ended) below the shell's lines.
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("keys: 1071") != std::string::npos; })) << diagnostics(t);
    EXPECT_EQ(count(t.raw(), "\e[?7l"), 1u) << "set up and drawn once";
    EXPECT_EQ(t.wait_exit(), 0);
}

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

// Answers to the host's questions that come after its wait (a slow link)
// are answers still: no key of them reaches the program.
TEST(terminal_host, late_answers_are_never_keys) {
    vterm_terminal t;
    t.start(probe, {"text:0:ready", "keys:1"});
    ASSERT_TRUE(t.wait_text(0, "ready")) << diagnostics(t);
    t.type("\e_Gi=31;OK\e\\\eP1$r0;38:2::1:2:3m\e\\\e[?62;4c\e[6;20;10t\e[?0u");
    t.type("x");
    ASSERT_TRUE(t.wait_text(24, "keys: 2d78")) << diagnostics(t);
    EXPECT_EQ(t.wait_exit(), 0);
}

// Typeahead and paste far beyond the PC's 64-key buffer: every key lands, in order.
TEST(terminal_host, a_paste_of_4000_characters_lands_whole) {
    std::string text;
    for (int i = 0; text.size() < 4000; ++i) text += "line " + std::to_string(i) + " of the paste, ~!@#$%^&*()_+{}|:<>?.";
    text.resize(4000);
    struct {
        const char *name;
        std::string sent;
    } cases[] = {{"bracketed", "\e[200~" + text + "\e[201~"}, {"typed_ahead", text}};
    for (const auto &c : cases) {
        std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("zm-paste-" + std::to_string(getpid()) + "-" + c.name);
        vterm_terminal t;
        t.start(probe, {"text:0:ready", "save:4000:" + file.string()});
        ASSERT_TRUE(t.wait_text(0, "ready")) << diagnostics(t);
        ASSERT_TRUE(t.type_all(c.sent)) << c.name;
        ASSERT_EQ(t.wait_exit(std::chrono::seconds(60)), 0) << c.name << diagnostics(t);
        std::ifstream in(file, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(file);
        EXPECT_EQ(got, text) << c.name;
        EXPECT_EQ(t.bells(), 0) << c.name;
    }
}

TEST(terminal_host, ctrl_break_drops_the_rest_of_a_paste) {
    terminal_options o;
    o.claims_kitty_keyboard = true;
    vterm_terminal t(o);
    t.start(probe, {"text:0:ready", "hold", "until:b", "wait"});
    ASSERT_TRUE(t.wait_text(0, "ready")) << diagnostics(t);
    // The Pause key right behind the paste: what the PC's buffer holds stays,
    // the rest of the paste goes; what is typed afterwards comes.
    t.type("\e[200~" + std::string(500, 'a') + "\e[201~\e[57362u");
    t.type("b");
    ASSERT_TRUE(t.wait_for([&] { return t.row_text(24).starts_with("count "); })) << diagnostics(t);
    std::string line = t.row_text(24);
    EXPECT_LE(std::atoi(line.c_str() + 6), pc::key_buffer_size + 1) << line;
    EXPECT_NE(line.find("break"), std::string::npos) << line;
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

// A menu drawn again as it was (cleared first) sends next to nothing: the
// host draws only the settled screen.
TEST(terminal_host, a_menu_pass_that_changes_nothing_sends_next_to_nothing) {
    vterm_terminal t;
    t.start(probe, {"passes:21"});
    ASSERT_TRUE(t.wait_text(24, "pass 1")) << diagnostics(t);
    size_t mark = t.raw().size();
    for (int pass = 2; pass <= 21; ++pass) {
        t.type("x");
        ASSERT_TRUE(t.wait_text(24, "pass " + std::to_string(pass))) << diagnostics(t);
    }
    size_t per_pass = (t.raw().size() - mark) / 20;
    EXPECT_LE(per_pass, 32u) << "bytes per pass";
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

// The end of a run in a terminal of exactly 25 rows: the last screen stays
// as it was, the prompt comes at the cursor where it stands in the first
// column below every row with text, else on the row after the lower of the
// cursor and the last row with text, and the screen scrolls only when that
// is past the last row. The same with the alternate screen (the last screen
// drawn again on the normal one) and without (the Linux console).
TEST(terminal_host, the_end_of_a_run_places_the_prompt_by_the_last_text_and_the_cursor) {
    struct {
        const char *name;
        std::vector<std::string> args;
        int prompt_row;
        int first_row_after;  // the screen row that holds what the program put on its row 0
    } cases[] = {
        {"closing_notice", {"text:0:top", "text:13:Thank you.", "cursor:14:0", "wait"}, 14, 0},
        {"cursor_above_the_text", {"text:0:top", "text:11:The end.", "cursor:9:0", "wait"}, 12, 0},
        {"ctrl_break_mark", {"text:0:^C", "cursor:1:0", "wait"}, 1, 0},
        {"cursor_below_the_text", {"text:0:top", "cursor:20:5", "wait"}, 21, 0},
        {"full_screen", {"text:0:top", "text:24:bottom", "cursor:3:0", "wait"}, 24, -1},
    };
    for (const char *term : {"xterm-256color", "linux"})
        for (const auto &c : cases) {
            vterm_terminal t({.rows = 25, .cols = 80, .env = {{"TERM", term}}});
            t.start(probe, c.args);
            ASSERT_TRUE(t.wait_for([&] { return t.row_text(0) == c.args[0].substr(7); })) << c.name << diagnostics(t);
            std::vector<std::string> before;
            for (int r = 0; r < 25; ++r) before.push_back(t.row_text(r));
            t.type("x");
            ASSERT_EQ(t.wait_exit(), 0) << c.name;
            EXPECT_EQ(t.cursor(), std::pair(c.prompt_row, 0)) << c.name << " " << term;
            int shift = c.first_row_after < 0 ? 1 : 0;  // scrolled once
            for (int r = shift; r < 25; ++r)
                EXPECT_EQ(t.row_text(r - shift), before[size_t(r)]) << c.name << " " << term << " row " << r;
            if (shift) EXPECT_EQ(t.scrollback().back(), before[0]) << c.name << " " << term;
        }
}

// Without an alternate screen (the Linux console), a resize never
// overwrites or scrolls away the lines from before the run, in a terminal that leaves them in its scrollback and in one that pulls
// them back onto the screen when it grows (the PC then stands below them).
struct resize_step {
    int rows, cols;
    int top;      // the terminal row the PC's first row (or the request to grow) is then on
    int own = 0;  // rows of the run's own pushed into the scrollback after the shell's lines
};
struct resize_case {
    const char *name;
    bool pulls_back;
    std::vector<resize_step> steps;
};

TEST(terminal_host, a_resize_keeps_the_lines_above_the_run) {
    const std::vector<std::string> shell = {"first line", "second line", "$ term_probe"};
    const resize_case cases[] = {
        {"shrink_and_grow_back", false, {{28, 100, 0}, {30, 100, 0}}},
        {"grow_pulling_lines_back", true, {{33, 100, 3}}},
        {"grow_past_what_the_scrollback_has", true, {{31, 100, 1}, {40, 100, 3}}},
        {"grow_then_shrink_below_them", true, {{33, 100, 3}, {27, 100, 2}, {25, 100, 0}}},
        {"grow_then_too_narrow_and_back", true, {{33, 100, 3}, {33, 60, 3}, {33, 100, 3}}},
        // The cursor is on the last row: the rows above it go into the scrollback,
        // and come back first.
        {"too_low_then_grow_pulling_back", true, {{20, 100, 0, 5}, {31, 100, 3}}},
        {"too_low_then_grow_a_little", true, {{20, 100, 0, 5}, {27, 100, 2}, {30, 100, 3}}},
    };
    for (const resize_case &c : cases) {
        terminal_options o;
        o.pulls_back_scrollback = c.pulls_back;
        o.env = {{"TERM", "linux"}};
        vterm_terminal t(o);
        t.print_before("first line\r\nsecond line\r\n$ term_probe\r\n");
        // The cursor on the last row, where a shrinking terminal keeps it in view.
        t.start(probe, {"text:0:mine", "cursor:24:0", "keys:1"});
        ASSERT_TRUE(t.wait_for([&] { return t.row_text(0) == "mine" && t.cursor() == std::pair(24, 0); })) << c.name << diagnostics(t);
        int top = 0;
        for (const resize_step &step : c.steps) {
            size_t mark = t.raw().size();
            t.resize(step.rows, step.cols);
            top = step.top;
            bool fits = step.rows >= 25 && step.cols >= 80;
            // The host asks where the cursor went, then draws there.
            ASSERT_TRUE(t.wait_for([&] {
                size_t asked = t.raw().find("\e[6n", mark);
                return asked != std::string::npos && t.raw().find(fits ? "\e[?2026l" : "Please enlarge", asked) != std::string::npos;
            })) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
            EXPECT_TRUE(t.row_text(top).starts_with(fits ? "mine" : "Please enlarge")) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
            // What was above the run: the scrollback, then the rows above the PC.
            std::vector<std::string> history = t.scrollback();
            for (int r = 0; r < top; ++r) history.push_back(t.row_text(r));
            ASSERT_EQ(history.size(), shell.size() + size_t(step.own)) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
            history.resize(shell.size());
            EXPECT_EQ(history, shell) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
        }
        t.type("q");
        ASSERT_EQ(t.wait_exit(), 0) << c.name;
        // The prompt below the PC; a terminal with no row for it scrolls once.
        int rows = c.steps.back().rows, shift = top + 25 >= rows ? 1 : 0;
        EXPECT_TRUE(t.row_text(top + 24 - shift).starts_with("keys: 1071")) << c.name << diagnostics(t);
        EXPECT_EQ(t.cursor(), std::pair(top + 25 - shift, 0)) << c.name;
        EXPECT_EQ(top - shift >= 0 ? t.row_text(top - shift) : t.scrollback().back(), "mine") << c.name;
        EXPECT_EQ(t.raw().find("\e[2J"), std::string::npos) << c.name;
    }
}

// On the alternate screen, under a job control shell: shell lines above the
// run, Ctrl+Z and fg three times with resizes between (grow, shrink,
// narrower than 80 and back), then the end. The history holds each shell
// line once and in order, then the last screen once, then the prompt on the
// row after it; no other copy of any PC row anywhere.
TEST(terminal_host, the_alternate_screen_leaves_one_history_through_stops_resizes_and_the_end) {
    vterm_terminal t({.pulls_back_scrollback = true, .job_control = true});
    t.print_before("first line\r\nsecond line\r\n");
    // The PC's rows are told by glyphs that the shell's lines (the command
    // line among them) do not hold.
    const std::string mine = "\u263a", middle = "\u263b";
    t.start(probe, {"cell:0:0:01:07", "cell:12:0:02:07", "cursor:24:0", "keys:1"});
    ASSERT_TRUE(t.wait_text(12, middle)) << diagnostics(t);
    size_t mark = t.raw().size();
    const std::pair<int, int> sizes[] = {{34, 100}, {26, 90}, {30, 60}, {30, 100}, {20, 100}, {30, 100}};
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        t.type("\x1a");
        ASSERT_TRUE(t.wait_for([&] { return count(t.raw().substr(mark), "Stopped") == size_t(round + 1); })) << diagnostics(t);
        ASSERT_TRUE(t.wait_for([&] { return t.row_text(t.cursor().first).starts_with("zm$"); })) << diagnostics(t);
        EXPECT_EQ(t.screen_text().find(middle), std::string::npos) << "the shell's screen is back" << diagnostics(t);
        t.type("fg\r");
        ASSERT_TRUE(t.wait_text(12, middle)) << round << diagnostics(t);
        for (int k = 0; k < 2; ++k) {
            auto [rows, cols] = sizes[2 * round + k];
            t.resize(rows, cols);
            bool fits = rows >= 25 && cols >= 80;
            ASSERT_TRUE(t.wait_for([&] { return fits ? t.row_text(12) == middle && t.row_text(0) == mine
                                                     : t.row_text(0).starts_with("Please enlarge"); }))
                << rows << "x" << cols << diagnostics(t);
        }
    }
    EXPECT_EQ(t.raw().find("\e[6n", mark), std::string::npos) << "no question where the cursor went";
    t.type("q");
    ASSERT_EQ(t.wait_exit(), 0) << diagnostics(t);
    std::vector<std::string> history = t.scrollback();
    for (int r = 0; r < 30; ++r) history.push_back(t.row_text(r));
    auto at = [&](std::string_view what) {
        std::vector<size_t> found;
        for (size_t i = 0; i < history.size(); ++i)
            if (history[i].find(what) != std::string::npos) found.push_back(i);
        return found;
    };
    std::string all;
    for (const auto &line : history) all += line + "\n";
    ASSERT_EQ(at("first line").size(), 1u) << all;
    ASSERT_EQ(at("second line").size(), 1u) << all;
    ASSERT_EQ(at(mine).size(), 1u) << all;
    ASSERT_EQ(at(middle).size(), 1u) << all;
    ASSERT_EQ(at("keys: 1071").size(), 1u) << all;
    EXPECT_EQ(at("Please enlarge").size(), 0u) << all;
    EXPECT_EQ(at("Stopped").size(), size_t(rounds)) << all;
    size_t top = at(mine)[0];
    EXPECT_LT(at("second line")[0], top) << all;
    EXPECT_LT(at("Stopped").back(), top) << all;
    EXPECT_EQ(at(middle)[0], top + 12) << all;
    EXPECT_EQ(at("keys: 1071")[0], top + 24) << all;
    // The prompt's row (where the harness's "exit" may echo before the prompt).
    EXPECT_TRUE(history[top + 25].starts_with("zm$") || history[top + 25] == "exit $?") << all;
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
