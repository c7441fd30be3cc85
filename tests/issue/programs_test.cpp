// SPDX-License-Identifier: GPL-3.0-or-later
// The display programs, run for real on a PC of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "keys.h"
#include "pc_run.h"
#include "sauce_record.h"

namespace {

using zm_test::pc_run;

// Every line ends in CR LF, the last one too. The format must take one int. The buffer holds 63
// characters, and snprintf cuts a longer line short.
std::string numbered_lines(int count, const char *format = "Line %03d") {
    std::string s;
    char buf[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(buf, sizeof buf, format, i);
        s += std::string(buf) + "\r\n";
    }
    return s;
}

// Random bytes without a Ctrl-Z, which would end the file at once.
std::string noise(size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    // A Ctrl-Z is drawn again rather than dropped, so the string keeps the size asked for.
    for (auto &c : s)
        do c = char(gen());
        while (c == '\x1a');
    return s;
}

bool screen_has(const pc_run &run, std::string_view text) { return run.screen_text().find(text) != std::string::npos; }

// ---- menu.com ----

TEST(menu_com, draws_and_returns_without_taking_a_key) {
    pc_run run;
    run.install("menu.com", "menu.com");
    // Escape sequences count rows and columns from 1, the test's cells from 0: the closing 5;10 is
    // read back below as (4, 9).
    run.write_file("test.mnu", "\x1b[2J\x1b[1;1H\x1b[1;33mThe menu\x1b[0m\r\n [A] one\x1b[5;10H");
    // Starts far from the top, so text on row 0 proves that the file's own cursor move was
    // followed.
    run.pc.set_cursor(20, 0);
    run.pc.push_key(pc::key_for_char('a'));  // typed ahead: the menu's caller reads it
    run.start("menu.com", {"test.mnu"});
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.row_trimmed(0), "The menu");
    // Yellow is colour 6 on the PC and bold adds 8, which makes 0x0E on black.
    EXPECT_EQ(run.at(0, 0).attr, 0x0E);
    EXPECT_EQ(run.row_trimmed(1), " [A] one");
    EXPECT_EQ(run.cursor(), std::make_pair(4, 9)) << "the cursor stays where the menu put it";
    EXPECT_EQ(run.pc.keys_waiting(), 1);
}

TEST(menu_com, draws_at_the_cursor_over_what_is_there) {
    pc_run run;
    run.install("menu.com", "menu.com");
    run.write_file("over.mnu", "XY");
    run.pc.write_cell(3, 0, {'k', 0x07});
    run.pc.set_cursor(3, 5);
    run.start("menu.com", {"over.mnu"});
    EXPECT_EQ(run.wait_exit(), 0);
    // The file has no clear and no cursor move: 'k' stays in column 0, four blanks follow, and XY
    // lands at columns 5 and 6.
    EXPECT_EQ(run.row_trimmed(3), "k    XY");
}

TEST(menu_com, a_missing_file_is_told_and_it_still_returns_at_once) {
    pc_run run;
    run.install("menu.com", "menu.com");
    run.start("menu.com", {"gone.mnu"});
    // No key is ever sent here, so a menu that waited for one would not get this far. The failure
    // shows in the exit status and on the screen.
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_TRUE(screen_has(run, "Cannot open gone.mnu: No such file or directory")) << run.screen_text();
    EXPECT_FALSE(screen_has(run, "Press any key"));
}

// ---- view.com ----

TEST(view_com, opens_pages_and_returns) {
    pc_run run;
    run.install("view.com", "view.com");
    run.write_file("article.txt", numbered_lines(100));
    run.start("view.com", {"article.txt"});
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(0), "Line 001");
    // The text has rows 0 to 23, 24 lines a page; row 24 is the status line.
    EXPECT_EQ(run.row_trimmed(23), "Line 024");
    EXPECT_NE(run.row_text(24).find("article.txt"), std::string::npos) << run.row_text(24);
    EXPECT_NE(run.row_text(24).find("Lines 1-24 of 100"), std::string::npos) << run.row_text(24);
    EXPECT_TRUE(run.pc.get_cursor_shape().hidden());

    struct step {
        const char *key;
        const char *top;
    };
    const step steps[] = {
        {"pgdn", "Line 025"}, {"space", "Line 049"}, {"pgup", "Line 025"}, {"down", "Line 026"},
        {"up", "Line 025"},   {"end", "Line 077"},   {"pgdn", "Line 077"}, {"down", "Line 077"},
        {"home", "Line 001"}, {"up", "Line 001"},    {"pgup", "Line 001"}, {"x", "Line 001"},
    };
    for (const auto &s : steps) {
        run.key(s.key);
        // The viewer runs on its own, so the screen may be read only once it has dealt with the
        // key and waits again.
        ASSERT_TRUE(run.wait_idle()) << s.key;
        EXPECT_EQ(run.row_trimmed(0), s.top) << "after " << s.key;
    }
    run.key("end");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(23), "Line 100");
    EXPECT_NE(run.row_text(24).find("Lines 77-100 of 100"), std::string::npos) << run.row_text(24);

    // The shape to compare with is a constant, because the viewer has already hidden the cursor
    // and the machine can no longer tell what it was.
    pc::cursor_shape before = pc::cursor_underline;
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.pc.get_cursor_shape(), before) << "the cursor comes back";
}

TEST(view_com, q_returns_and_a_short_file_shows_whole) {
    pc_run run;
    run.install("view.com", "view.com");
    run.write_file("short", "\x1b[1;33mHello\x1b[0m world\r\n");
    run.start("view.com", {"short"});
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(0), "Hello world");
    EXPECT_EQ(run.at(0, 0).attr, 0x0E);
    // Column 6 is the 'w' after the reset sequence, so it must be back to grey on black.
    EXPECT_EQ(run.at(0, 6).attr, 0x07);
    EXPECT_EQ(run.row_trimmed(1), "");
    EXPECT_NE(run.row_text(24).find("All"), std::string::npos);
    // The file is shorter than a page, so there is nowhere to go and the text must stay put.
    run.key("pgdn");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(0), "Hello world");
    run.type("Q");
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(view_com, ctrl_break_returns_and_leaves_the_break_for_the_caller) {
    pc_run run;
    run.install("view.com", "view.com");
    run.write_file("a", "text");
    run.start("view.com", {"a"});
    ASSERT_TRUE(run.wait_idle());
    run.ctrl_break();
    EXPECT_EQ(run.wait_exit(), 0);
    // The viewer acts on the break but does not clear it: the flag must still be set after a
    // normal exit with status 0.
    EXPECT_TRUE(run.pc.break_flag());
}

// ---- list.com ----

TEST(list_com, scrolls_by_lines_and_pages) {
    pc_run run;
    run.install("list.com", "list.com");
    run.write_file("movie.9", numbered_lines(100));
    run.start("list.com", {"movie.9"});
    ASSERT_TRUE(run.wait_idle());
    EXPECT_NE(run.row_text(0).find("movie.9"), std::string::npos);
    // Here the status line is row 0, and the text has rows 1 to 23, one line less than in
    // view.com.
    EXPECT_NE(run.row_text(0).find("Line 1 of 100"), std::string::npos) << run.row_text(0);
    EXPECT_EQ(run.row_trimmed(1), "Line 001");
    EXPECT_EQ(run.row_trimmed(23), "Line 023");
    struct step {
        const char *key;
        const char *top;
    };
    // A page is 23 lines, and the steps follow on from each other: from 2 page down gives 2 + 23 =
    // 25, up gives 24, page up gives 24 - 23 = 1. End gives 100 - 23 + 1 = 78, where down has no
    // effect.
    const step steps[] = {
        {"down", "Line 002"}, {"pgdn", "Line 025"}, {"up", "Line 024"},  {"pgup", "Line 001"},
        {"end", "Line 078"},  {"down", "Line 078"}, {"home", "Line 001"}, {"up", "Line 001"},
    };
    for (const auto &s : steps) {
        run.key(s.key);
        ASSERT_TRUE(run.wait_idle()) << s.key;
        EXPECT_EQ(run.row_trimmed(1), s.top) << "after " << s.key;
    }
    run.type("q");
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(list_com, finds_text_and_the_next_match) {
    pc_run run;
    run.install("list.com", "list.com");
    std::string text;
    for (int i = 1; i <= 100; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "Line %03d %s\r\n", i, i == 60 ? "NEEdle" : i == 90 ? "needle" : "hay");
        text += line;
    }
    run.write_file("class.dat", text);
    run.start("list.com", {"class.dat"});
    ASSERT_TRUE(run.wait_idle());

    run.type("/needle\r");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(1), "Line 060 NEEdle");
    EXPECT_EQ(run.at(1, 9).attr, 0x70) << "the match is marked";
    EXPECT_EQ(run.at(1, 8).attr, 0x07);
    EXPECT_NE(run.row_text(24).find("Found needle on line 60"), std::string::npos) << run.row_text(24);

    run.type("n");
    ASSERT_TRUE(run.wait_idle());
    // Line 90 lies on the last page, which starts at line 78.
    EXPECT_EQ(run.row_trimmed(1), "Line 078 hay");
    EXPECT_EQ(run.row_trimmed(13), "Line 090 needle");
    EXPECT_EQ(run.at(13, 9).attr, 0x70);
    // Row 1 carried the mark of the first match; after the move no trace of it may stay there.
    EXPECT_EQ(run.at(1, 9).attr, 0x07);

    run.type("N");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(1), "Line 060 NEEdle");
    EXPECT_NE(run.row_text(24).find("(from the top)"), std::string::npos) << run.row_text(24);

    // F opens the search like the slash does. A search that fails leaves the page where it was.
    run.type("Fqqq\r");  // Q is text here, not the way out
    ASSERT_TRUE(run.wait_idle());
    EXPECT_NE(run.row_text(24).find("Not found: qqq"), std::string::npos) << run.row_text(24);
    EXPECT_EQ(run.row_trimmed(1), "Line 060 NEEdle");

    // One of the three letters is still there when Esc comes. That Esc closes only the prompt; the
    // program runs on until the next one.
    run.type("/abc\x08\x08\x1b");  // typed, rubbed out, given up
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(1), "Line 060 NEEdle");
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
}

// ---- bv.com ----

TEST(bv_com, stops_before_a_line_scrolls_off_and_a_key_goes_on) {
    pc_run run;
    run.install("bv.com", "bv.com");
    run.write_file("bbs.1", numbered_lines(60, "Row %02d"));
    run.start("bv.com", {"bbs.1"});
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(0), "Row 01");
    // bv.com has no status line, so the text fills all 25 rows.
    EXPECT_EQ(run.row_trimmed(24), "Row 25");
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    // Row 25 moves from the bottom to the top, which makes a step of 24 lines: 25 + 24 = 49 is the
    // new last line.
    EXPECT_EQ(run.row_trimmed(0), "Row 25") << "a page on, the last line of the page before on top";
    EXPECT_EQ(run.row_trimmed(24), "Row 49");
    run.key("enter");
    ASSERT_TRUE(run.wait_idle());
    // Only 11 lines are left, so the screen scrolls by less than a page. The CR LF after Row 60
    // scrolls once more, which leaves Row 60 on row 23 and the last row empty.
    EXPECT_EQ(run.row_trimmed(23), "Row 60") << "the end, waiting for a key";
    run.key("x");
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(bv_com, esc_at_a_stop_returns) {
    pc_run run;
    run.install("bv.com", "bv.com");
    run.write_file("bbs.2", numbered_lines(60, "Row %02d"));
    run.start("bv.com", {"bbs.2"});
    ASSERT_TRUE(run.wait_idle());
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
    // Esc leaves without drawing on: the bottom line is still that of the first page, where any
    // other key tried here shows the next.
    EXPECT_EQ(run.row_trimmed(24), "Row 25");
}

TEST(bv_com, clears_the_screen_first_and_stops_before_clearing_a_drawn_one) {
    pc_run run;
    run.install("bv.com", "bv.com");
    // A mark left on the screen before the start; it has to be gone once the first page is up.
    run.pc.write_cell(10, 10, {'#', 0x07});
    run.write_file("bbs.0", "\x1b[2J\x1b[1;1Hpage one\x1b[2J\x1b[3;1Hpage two");
    run.start("bv.com", {"bbs.0"});
    ASSERT_TRUE(run.wait_idle());
    // The clear at the start of the file finds nothing drawn yet and does not stop. The second one
    // would wipe "page one", so the program waits before it.
    EXPECT_EQ(run.row_trimmed(0), "page one");
    EXPECT_EQ(run.row_trimmed(10), "") << "what was there before is gone";
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(0), "");
    EXPECT_EQ(run.row_trimmed(2), "page two");
    // The first space let the clear go ahead; this one answers the wait at the end of the file.
    run.key("space");
    EXPECT_EQ(run.wait_exit(), 0);
}

// ---- fool.exe ----

TEST(fool_exe, owns_up_and_returns_on_a_key) {
    pc_run run;
    run.install("fool.exe", "fool.exe");
    run.start("fool.exe");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(screen_has(run, "Just kidding!")) << run.screen_text();
    run.key("space");
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(fool_exe, a_key_during_the_format_goes_to_the_end) {
    pc_run run;
    run.install("fool.exe", "fool.exe");
    run.write_file("precious.txt", "keep me");
    // The key is put in the buffer before the program starts, so it is there from the first moment
    // and the test does not depend on timing.
    run.key("space");
    run.start("fool.exe");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(screen_has(run, "Just kidding!"));
    EXPECT_FALSE(screen_has(run, "100 percent")) << "it did not run to the end first";
    // The space only cut the drawing short; leaving takes a key of its own.
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
    // The format is a show: a file in the program's directory must come through unchanged.
    EXPECT_EQ(run.read_file("precious.txt"), "keep me");
}

// ---- what every viewer does with a bad file ----

struct bad_file_case {
    const char *program;
    const char *arg;   // nullptr: none
    const char *told;  // on the screen
};
// The names rely on the test body, which makes "adir" and "huge" for every case, needed or not;
// the "missing" ones are never made.
const bad_file_case bad_files[] = {
    {"view.com", "missing.1", "Cannot open missing.1: No such file or directory"},
    {"list.com", "missing.2", "Cannot open missing.2: No such file or directory"},
    {"bv.com", "missing.3", "Cannot open missing.3: No such file or directory"},
    {"view.com", "adir", "Cannot open adir: Is a directory"},
    {"list.com", "adir", "Cannot open adir: Is a directory"},
    {"bv.com", "adir", "Cannot open adir: Is a directory"},
    {"view.com", "huge", "Cannot open huge: larger than 1024 MiB, too large to show"},
    {"bv.com", "huge", "Cannot open huge: larger than 1024 MiB, too large to show"},
    {"view.com", nullptr, "No file to show. Usage: view.com FILE"},
    {"list.com", nullptr, "No file to show. Usage: list.com FILE"},
    {"bv.com", nullptr, "No file to show. Usage: bv.com FILE"},
};

class bad_file : public testing::TestWithParam<bad_file_case> {};

TEST_P(bad_file, is_told_and_a_key_returns) {
    const auto &c = GetParam();
    pc_run run;
    run.install(c.program, c.program);
    std::filesystem::create_directory(run.dir / "adir");
    // resize_file works only on a file that exists, so an empty one is made first.
    run.write_file("huge", "");
    // 2 to the power of 30 is 1024 MiB exactly, so this is the smallest size over the limit.
    std::filesystem::resize_file(run.dir / "huge", (uintmax_t(1) << 30) + 1);  // sparse: no disk taken
    // A null argument has to become an empty list, because building a std::string from a null
    // pointer is undefined.
    run.start(c.program, c.arg ? std::vector<std::string>{c.arg} : std::vector<std::string>{});
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(screen_has(run, c.told)) << run.screen_text();
    EXPECT_TRUE(screen_has(run, "Press any key to return."));
    run.key("x");
    // The user has read the message and pressed a key, but the status still tells the caller of
    // the failure.
    EXPECT_EQ(run.wait_exit(), 1);
}

INSTANTIATE_TEST_SUITE_P(viewers, bad_file, testing::ValuesIn(bad_files));

// Binary and oversized files: shown for what they are, never a crash.
struct odd_file_case {
    const char *program;
    size_t size;
};
// Each viewer gets the same two sizes: 3 << 20 is 3,145,728 bytes, many screens full, and 4000 is
// a small file.
const odd_file_case odd_files[] = {
    {"view.com", 3 << 20}, {"list.com", 3 << 20}, {"bv.com", 3 << 20},
    {"view.com", 4000},    {"list.com", 4000},    {"bv.com", 4000},
};

class odd_file : public testing::TestWithParam<odd_file_case> {};

TEST_P(odd_file, binary_noise_is_shown_and_left) {
    const auto &c = GetParam();
    pc_run run;
    run.install(c.program, c.program);
    // The size is also the seed, so all three viewers get the same bytes for a given size.
    run.write_file("noise.bin", noise(c.size, unsigned(c.size)));
    run.start(c.program, {"noise.bin"});
    ASSERT_TRUE(run.wait_idle());
    run.key("end");
    run.key("pgup");
    ASSERT_TRUE(run.wait_idle());
    auto [row, col] = run.cursor();
    // Random bytes can happen to form cursor movements; whatever they ask for, the cursor must
    // stay within the 25 rows and 80 columns.
    EXPECT_TRUE(row >= 0 && row < 25 && col >= 0 && col < 80);
    // bv.com has taken the two keys as "go on"; Esc ends it at a stop or at
    // the end alike.
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(viewers, odd_file, testing::ValuesIn(odd_files));

TEST(view_com, a_long_article_is_shown_whole_to_its_last_line) {
    pc_run run;
    run.install("view.com", "view.com");
    std::string article;
    int lines = 0;
    char buf[64];
    // A line is 29 characters and CR LF, 31 bytes. The loop stops at the first size of 7,500,000
    // or more, after 241,936 lines, so six digits are enough.
    while (article.size() < 7'500'000) {
        std::snprintf(buf, sizeof buf, "Line %06d of a long article\r\n", ++lines);
        article += buf;
    }
    run.write_file("long", article);
    run.start("view.com", {"long"});
    // Reading and laying out a file this long may take a while, so the wait gets a limit of its
    // own.
    ASSERT_TRUE(run.wait_idle(std::chrono::seconds(60)));
    run.key("end");
    ASSERT_TRUE(run.wait_idle());
    std::snprintf(buf, sizeof buf, "Line %06d of a long article", lines);
    EXPECT_EQ(run.row_trimmed(23), buf);
    // The blank after the number makes it match as a whole: neither a longer number nor one
    // followed by a plus sign would pass.
    std::snprintf(buf, sizeof buf, "of %d ", lines);
    EXPECT_NE(run.row_text(24).find(buf), std::string::npos) << run.row_text(24);
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(view_com, more_lines_than_it_keeps_are_told_in_the_last_line) {
    pc_run run;
    run.install("view.com", "view.com");
    std::string lines;
    // 100 lines more than the million that the viewer keeps.
    for (int i = 0; i < 1'000'100; ++i) lines += "x\r\n";
    run.write_file("lines", lines);
    run.start("view.com", {"lines"});
    ASSERT_TRUE(run.wait_idle(std::chrono::seconds(60)));
    run.key("end");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_NE(run.row_text(23).find("shows the first 1000000 lines of this file"), std::string::npos)
        << run.screen_text();
    // The note takes a line of its own after the 1,000,000 kept, which gives 1000001; the plus
    // says that the file goes on.
    EXPECT_NE(run.row_text(24).find("of 1000001+"), std::string::npos) << run.row_text(24);
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
}

// ---- art with a SAUCE record ----

const std::string sauce_art = "\x1b[2J\x1b[1;1H\x1b[5;44m" "Blinking on blue\x1b[0m\r\nSecond row\r\n";

struct sauce_program_case {
    const char *program;
    bool ctrl_z;
    // Where the program shows its status, and with it title and author: the bottom row in
    // view.com, the top row in list.com.
    int status_row;
};
const sauce_program_case sauce_programs[] = {
    {"view.com", true, 24}, {"view.com", false, 24}, {"list.com", true, 0}, {"list.com", false, 0},
};

class sauce_program : public testing::TestWithParam<sauce_program_case> {};

TEST_P(sauce_program, shows_title_and_author_never_the_record) {
    const auto &c = GetParam();
    pc_run run;
    run.install(c.program, c.program);
    run.write_file("art.ans", sauce_art + (c.ctrl_z ? "\x1a" : "") +
                                  zm_test::sauce_record({"Zephrin Nights", "Kel Amsel", "Quorvel"}));
    run.start(c.program, {"art.ans"});
    ASSERT_TRUE(run.wait_idle());
    EXPECT_NE(run.row_text(c.status_row).find("Zephrin Nights by Kel Amsel"), std::string::npos)
        << run.row_text(c.status_row);
    EXPECT_FALSE(screen_has(run, "SAUCE")) << run.screen_text();
    EXPECT_FALSE(screen_has(run, "19960101")) << run.screen_text();
    // The line end is part of the search, so anything shown after the words on that row would make
    // it fail.
    EXPECT_NE(run.screen_text().find("Second row\n"), std::string::npos) << "the art ends before the record";
    run.key("esc");
    EXPECT_EQ(run.wait_exit(), 0);
}

// Test names may hold only letters, digits and underscores, so the name is cut at the dot:
// view.com with a Ctrl-Z becomes view_after_ctrl_z.
INSTANTIATE_TEST_SUITE_P(viewers, sauce_program, testing::ValuesIn(sauce_programs),
                         [](const auto &info) {
                             std::string n = info.param.program;
                             n = n.substr(0, n.find('.'));
                             return n + (info.param.ctrl_z ? "_after_ctrl_z" : "_without_ctrl_z");
                         });

TEST(sauce_art, ice_colours_switch_blink_off_for_a_viewer_and_back_at_its_end) {
    for (const char *program : {"view.com", "list.com", "bv.com"}) {
        SCOPED_TRACE(program);
        pc_run run;
        run.install(program, program);
        run.write_file("ice.ans", sauce_art + "\x1a" + zm_test::sauce_record({"Ice", "", "", 80, true}));
        run.start(program, {"ice.ans"});
        ASSERT_TRUE(run.wait_idle());
        EXPECT_FALSE(run.pc.blink_enabled()) << "bit 7 is a bright background while the art is up";
        EXPECT_TRUE(screen_has(run, "Blinking on blue"));
        run.key("esc");
        // The second Esc is for bv.com alone, and is sent only if it is found waiting again after
        // the first.
        if (std::string_view(program) == "bv.com" && run.wait_idle()) run.key("esc");
        EXPECT_EQ(run.wait_exit(), 0);
        EXPECT_TRUE(run.pc.blink_enabled()) << "and blink again afterwards";
    }
}

TEST(sauce_art, menu_com_leaves_its_ice_colours_with_its_screen_and_a_plain_menu_blinks) {
    pc_run run;
    run.install("menu.com", "menu.com");
    run.write_file("ice.mnu", sauce_art + "\x1a" + zm_test::sauce_record({"Ice", "", "", 80, true}));
    run.write_file("plain.mnu", sauce_art);
    run.start("menu.com", {"ice.mnu"});
    ASSERT_EQ(run.wait_exit(), 0);
    // Blue background 0x10, grey text 0x07 and the blink bit 0x80 make 0x97. The cell is the same
    // with iCE colours or without; only the machine's blink setting decides how bit 7 looks.
    EXPECT_EQ(run.at(0, 0), (pc::cell{'B', 0x97}));
    EXPECT_FALSE(run.pc.blink_enabled()) << "the menu stays on the screen, bright backgrounds with it";
    EXPECT_FALSE(screen_has(run, "SAUCE"));

    // A second machine, so that nothing the first menu left can affect the result.
    pc_run plain;
    plain.install("menu.com", "menu.com");
    plain.write_file("plain.mnu", sauce_art);
    plain.pc.set_blink_enabled(false);  // what an earlier menu left
    plain.start("menu.com", {"plain.mnu"});
    ASSERT_EQ(plain.wait_exit(), 0);
    // A menu without the iCE flag has to switch blinking on itself, not merely leave the setting
    // alone.
    EXPECT_TRUE(plain.pc.blink_enabled());
}

TEST(sauce_art, rows_wider_than_the_screen_are_cut_at_80_not_wrapped) {
    std::string wide;
    // Each row is 80 small letters and then 80 capitals, with no line break. Wrapped at 80, the
    // capitals would show up on row 1.
    for (int r = 0; r < 3; ++r) wide += std::string(80, char('a' + r)) + std::string(80, char('A' + r));
    wide += "end";
    // Only the record tells that a row is 160 wide; it is what puts "end" on row 3, after 3 x 160
    // characters.
    const std::string record = zm_test::sauce_record({"Wide", "", "", 160});
    for (const char *program : {"menu.com", "view.com"}) {
        SCOPED_TRACE(program);
        pc_run run;
        run.install(program, program);
        run.write_file("wide.ans", wide + "\x1a" + record);
        run.start(program, {"wide.ans"});
        // menu.com ends by itself, while view.com stays open for a key, so each needs its own wait
        // before the screen is read.
        if (std::string_view(program) == "menu.com")
            ASSERT_EQ(run.wait_exit(), 0);
        else
            ASSERT_TRUE(run.wait_idle());
        for (int r = 0; r < 3; ++r) EXPECT_EQ(run.row_trimmed(r), std::string(80, char('a' + r))) << r;
        EXPECT_EQ(run.row_trimmed(3), "end");
    }
}

}  // namespace
