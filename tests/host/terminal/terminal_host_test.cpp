// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host in a real terminal emulator: a program of the project runs
// as the first program on a pseudo-terminal that libvterm reads, and the test
// looks at libvterm's screen, its modes and the terminal's settings.
// Here: the screen, its colours and blinking, the cursor, the bell and keys.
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
#include "sauce_record.h"
#include "terminal_host_support.h"

namespace {

using namespace zm_term_host;
using zm_term_test::terminal_options;
using zm_term_test::count;
using zm_term_test::vterm_terminal;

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

}  // namespace
