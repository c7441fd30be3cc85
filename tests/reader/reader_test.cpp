// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's start, main menu, quit question, closing notice and Ctrl-Break,
// driven through the keyboard of its PC with the stub as every display program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "reader_run.h"
#include "title_data.h"

namespace {

using reader_test::lower_case;
using reader_test::main_menu;
using reader_test::reader_run;
using strings = std::vector<std::string>;

// The index is the screen row, so the empty strings are rows the notice leaves blank and have to
// stay in place.
constexpr const char *notice_lines[] = {
    "",
    "             Zephrin Monthly provided as freeware from Quorvel",
    "",
    "     For advertising information  or if  you would like to contribute an",
    "     article or story for the next issue, please e-mail it to Mara Quill",
    "     (Quorvel 1@1100, WWIVnet 12@4410)  or Dex Holloway (Quorvel 3@1100,",
    "     ICEnet 7@220).",
    "",
    "     Zephrin Monthly is a  monthly magazine  distributed nationally. You",
    "     can  always find a copy of  the latest issue on  the boards  listed",
    "     below:",
    "",
    "     The Copper Lantern ........... 614-555-0142 ...... 28.8 ...... 24/7",
    "     Night Harbor BBS ............. 614-555-0187 ...... 14.4 ...... 24/7",
};
// One colour for each entry of notice_lines; a line added there needs one here, as the tests use
// the same index for both.
constexpr uint8_t notice_colours[] = {15, 15, 15, 3, 3, 3, 3, 3, 3, 3, 3, 3, 11, 11};

void expect_picture(const pc::snapshot &s) {
    const auto &t = title_blocks;
    EXPECT_EQ(s.mode, 0x13);
    // These three spot checks print the values when a pixel at either end or at the seam of the
    // halves is wrong; the memcmp calls below cover every pixel but can only say that something
    // differs.
    EXPECT_EQ(s.framebuffer[0], t.title_upper_half[0]);
    EXPECT_EQ(s.framebuffer[63999], t.title_lower_half[31999]);
    EXPECT_EQ(s.framebuffer[320 * 100], t.title_lower_half[0]);
    EXPECT_EQ(std::memcmp(s.framebuffer, t.title_upper_half, 32000), 0);
    EXPECT_EQ(std::memcmp(s.framebuffer + 32000, t.title_lower_half, 32000), 0);
    for (int n = 0; n < 256; ++n) {
        // The table is 256 entries of three bytes, red, green and blue, so entry n starts at byte
        // 3n.
        pc::rgb6 want{t.title_palette[3 * n], t.title_palette[3 * n + 1], t.title_palette[3 * n + 2]};
        ASSERT_EQ(s.dac[n], want) << "entry " << n;
    }
}

TEST(title_picture, fills_the_screen_and_the_colour_table_before_the_first_key) {
    reader_run r;
    r.begin();
    expect_picture(r.pc.take_snapshot());
    // No display program may run before the first key, not even the main menu.
    EXPECT_TRUE(r.log().empty());
}

TEST(title_picture, any_key_leaves_it_for_text_mode_2_and_the_main_menu) {
    // Q and A are choices at the main menu. Here the picture uses them up, so neither the quit
    // question nor view.com follows, and the log holds the menu alone.
    for (const char *k : {"x", "Q", "A", "<enter>", "<esc>", "<ctrl-c>", " "}) {
        SCOPED_TRACE(k);
        reader_run r;
        r.begin();
        ASSERT_TRUE(r.step(k));
        EXPECT_EQ(r.pc.mode(), 2);
        // The picture loads its own colour table; entry 1 shows that the mode change put the text
        // colours back.
        EXPECT_EQ(r.pc.dac(1), pc::text_palette_colour(1));
        EXPECT_EQ(r.log(), strings{main_menu});
    }
}

TEST(title_picture, an_extended_key_leaves_its_scan_code_for_the_main_menu) {
    reader_run r;
    r.begin();
    // The picture takes the 0 that comes first. The scan code is left for the main menu, which
    // runs the choice of H and then shows itself again.
    ASSERT_TRUE(r.step("<up>"));  // 0x48, H
    EXPECT_EQ(r.log(), (strings{main_menu, "list.com|zephrin.6", main_menu}));

    reader_run q;
    q.begin();
    ASSERT_TRUE(q.step("<pgdn>"));  // 0x51, Q: the quit question at once
    EXPECT_EQ(q.log(), strings{main_menu});
    EXPECT_EQ(q.row_trimmed(1), "Quit? <y/N>");
}

// After the key, what has run until the main menu shows again; follow-up keys
// leave sub-menus and answer the quit question.
struct menu_case {
    // The first character is the choice. What follows it leads back to the main menu, since the
    // next case starts from there.
    const char *keys;
    // Without the main menu's own line at the end, which the tests add.
    strings ran;
};
const menu_case main_menu_cases[] = {
    {"A", {"view.com|zephrin.1"}},
    {"B", {"list.com|zephrin.2"}},
    {"CQ", {"menu.com|movie.mnu"}},
    {"D", {"list.com|zephrin.4"}},
    {"E", {"quor.exe"}},
    {"FQ", {"menu.com|bbs.mnu"}},
    {"G", {"list.com|class.dat"}},
    {"H", {"list.com|zephrin.6"}},
    {"I", {"fool.exe"}},
    {"QN", {}},
    // Keys outside the table only show the menu again.
    {"J", {}},
    {"Z", {}},
    {"1", {}},
    {"{", {}},
    {"\x84", {}},  // a code page 437 letter
    {" ", {}},
    {"<enter>", {}},
    {"<esc>", {}},
    {"<ctrl-c>", {}},
    {"<backspace>", {}},
};

TEST(main_menu, runs_the_choice_of_each_key_in_either_case) {
    for (bool lower : {false, true}) {
        reader_run r;
        r.begin();
        ASSERT_TRUE(r.step("x"));
        for (const auto &c : main_menu_cases) {
            // Named keys keep their spelling, as lower_case changes nothing between the angle
            // brackets.
            std::string keys = lower ? lower_case(c.keys) : c.keys;
            SCOPED_TRACE(keys);
            // One reader goes through all the cases and its log keeps growing, so each case
            // compares just the lines added after this mark.
            size_t mark = r.log().size();
            ASSERT_TRUE(r.step(keys));
            strings want = c.ran;
            want.push_back(main_menu);
            EXPECT_EQ(r.log_from(mark), want);
        }
    }
}

TEST(main_menu, an_extended_key_is_a_0_then_its_scan_code_as_a_letter) {
    struct scan_letter {
        const char *key;
        char letter;
    };
    // The letter is the scan code read as a character. From ctrl-f4 (0x61) on the codes are
    // lower-case letters; they stand here in upper case, as the menu takes either and
    // main_menu_cases is written so.
    const scan_letter scan_letters[] = {
        {"f7", 'A'},       {"f8", 'B'},       {"f9", 'C'},       {"f10", 'D'},      {"home", 'G'},
        {"up", 'H'},       {"pgup", 'I'},     {"left", 'K'},     {"right", 'M'},    {"end", 'O'},
        {"down", 'P'},     {"pgdn", 'Q'},     {"ins", 'R'},      {"del", 'S'},      {"shift-f1", 'T'},
        {"shift-f2", 'U'}, {"shift-f3", 'V'}, {"shift-f4", 'W'}, {"shift-f5", 'X'}, {"shift-f6", 'Y'},
        {"shift-f7", 'Z'}, {"ctrl-f4", 'A'},  {"ctrl-f5", 'B'},  {"ctrl-f6", 'C'},  {"ctrl-f7", 'D'},
        {"ctrl-f8", 'E'},  {"ctrl-f9", 'F'},  {"ctrl-f10", 'G'}, {"alt-f1", 'H'},   {"alt-f2", 'I'},
        {"alt-f3", 'J'},   {"alt-f4", 'K'},   {"alt-f5", 'L'},   {"alt-f6", 'M'},   {"alt-f7", 'N'},
        {"alt-f8", 'O'},   {"alt-f9", 'P'},   {"alt-f10", 'Q'},
    };
    reader_run r;
    r.begin();
    ASSERT_TRUE(r.step("x"));
    for (const auto &s : scan_letters) {
        SCOPED_TRACE(s.key);
        strings want{main_menu};  // the pass of the 0
        std::string follow;
        // The expected runs come from the same table as for plain keys. With f9 the letter is C:
        // the menu for the 0, movie.mnu, then the menu again. A letter not in the table, such as
        // K, adds nothing, which leaves two main menus.
        for (const auto &c : main_menu_cases)
            if (c.keys[0] == s.letter) {
                want.insert(want.end(), c.ran.begin(), c.ran.end());
                // The scan code stands for the first character, so only the rest is typed: "<f9>Q"
                // for C, and "<pgdn>N" for Q.
                follow = c.keys + 1;
            }
        want.push_back(main_menu);
        size_t mark = r.log().size();
        ASSERT_TRUE(r.step("<" + std::string(s.key) + ">" + follow));
        EXPECT_EQ(r.log_from(mark), want);
    }
}

TEST(quit_question, asks_in_six_colours_below_the_menu_and_echoes_in_12) {
    struct answer_case {
        const char *key;
        pc::cell echo;
        bool leaves;
    };
    // The echo is the answer in upper case. Only y leaves; every other key here, a second q too,
    // counts as no.
    const answer_case answers[] = {
        {"n", {'N', 0x0C}, false},
        {"N", {'N', 0x0C}, false},
        {"<enter>", {' ', 0x07}, false},  // its echo is a carriage return
        {"<esc>", {27, 0x0C}, false},
        {"x", {'X', 0x0C}, false},
        {"q", {'Q', 0x0C}, false},
        {"y", {'Y', 0x0C}, true},
        {"Y", {'Y', 0x0C}, true},
    };
    // One colour for each of the 12 columns: the 11 characters of the question and the blank after
    // it, where the cursor then waits.
    const uint8_t prompt_attrs[] = {11, 11, 11, 11, 11, 11, 3, 7, 3, 15, 3, 3};
    for (const auto &a : answers) {
        SCOPED_TRACE(a.key);
        reader_run r;
        r.stub_script("menu.com", "mark MAIN");
        r.begin();
        ASSERT_TRUE(r.step("xQ"));
        EXPECT_EQ(r.row_trimmed(0), "MAIN");
        EXPECT_EQ(r.row_trimmed(1), "Quit? <y/N>");
        for (int c = 0; c < 12; ++c) EXPECT_EQ(r.at(1, c).attr, prompt_attrs[c]) << c;
        EXPECT_EQ(r.cursor(), (std::pair{1, 12}));
        size_t mark = r.log().size();
        if (a.leaves) {
            // Not step(): after a yes the reader does not wait for a key again, it shows the
            // farewell and ends.
            r.press(a.key);
            EXPECT_EQ(r.wait_exit(), 0);
            EXPECT_EQ(r.log_from(mark), strings{"bv.com|bbs.0"});
        } else {
            ASSERT_TRUE(r.step(a.key));
            // Checked after the next main menu has run, so the echo has to stay on the screen and
            // not be cleared with the answer.
            EXPECT_EQ(r.at(1, 12), a.echo);
            EXPECT_EQ(r.row_trimmed(2), "MAIN");  // the main menu, below the answer
            EXPECT_EQ(r.log_from(mark), strings{main_menu});
        }
    }
}

TEST(quit_question, an_extended_answer_echoes_a_blank_and_its_scan_code_is_the_next_key) {
    reader_run r;
    r.begin();
    ASSERT_TRUE(r.step("xQ"));
    ASSERT_TRUE(r.step("<pgdn>"));  // 0, then Q brings the question straight back
    EXPECT_EQ(r.at(1, 12), (pc::cell{0, 0x0C}));
    // The answer ended row 1, the menu drew nothing on row 2, and the question begins with a line
    // end of its own, which makes it row 3.
    EXPECT_EQ(r.row_trimmed(3), "Quit? <y/N>");
    EXPECT_EQ(r.log(), (strings{main_menu, main_menu}));
    r.press("y");
    EXPECT_EQ(r.wait_exit(), 0);
}

TEST(quit_question, starts_where_the_menu_left_the_cursor) {
    reader_run r;
    r.stub_script("menu.com", "at 10 20");
    // The script's lines run in order at every start of the stub: first the cursor move, then the
    // text there.
    r.stub_script("menu.com", "mark X");
    r.begin();
    ASSERT_TRUE(r.step("xQ"));
    EXPECT_EQ(r.row_trimmed(10), std::string(20, ' ') + "X");
    EXPECT_EQ(r.row_trimmed(11), "Quit? <y/N>");
}

TEST(quit_question, scrolls_the_screen_at_the_bottom_line) {
    reader_run r;
    r.stub_script("menu.com", "at 24 0");
    r.stub_script("menu.com", "mark MENU");
    r.begin();
    ASSERT_TRUE(r.step("xQn"));
    // MENU was written on row 24 and has moved up twice, once for the line end before the question
    // and once for the one after the answer.
    EXPECT_EQ(r.row_trimmed(22), "MENU");
    EXPECT_EQ(r.row_trimmed(23), "Quit? <y/N> N");
    EXPECT_EQ(r.row_trimmed(24), "MENU");  // the next pass's menu on the new line
    // Each scroll fills the new line in the colour then in force.
    for (int c = 13; c < 80; ++c) EXPECT_EQ(r.at(23, c).attr, 0x07) << c;
    // The line for the question came up before its colours were set and so has 0x07; this one came
    // up after the echo in 12, which is still in force when the menu runs.
    for (int c = 0; c < 80; ++c) EXPECT_EQ(r.at(24, c).attr, 0x0C) << c;
}

TEST(closing_notice, follows_the_farewell_in_its_colours_on_the_start_background) {
    for (uint8_t start_attr : {uint8_t(0x07), uint8_t(0x9F)}) {
        SCOPED_TRACE(int(start_attr));
        // The reader keeps the three background bits of the colour it starts on and drops the
        // blink: 0x9F gives 0x10, 0x07 gives 0.
        const uint8_t background = start_attr & 0x70;
        reader_run r;
        r.stub_script("bv.com", "mark FAREWELL");
        // The cell under the cursor when the reader starts, which is why this comes before
        // begin().
        r.pc.write_cell(0, 0, {' ', start_attr});
        r.begin();
        r.press("xQy");
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.log(), (strings{main_menu, "bv.com|bbs.0"}));
        EXPECT_EQ(r.pc.mode(), 2);
        for (int row = 0; row < 25; ++row) {
            std::string text = row < 14 ? notice_lines[row] : "";
            // Row 0 has to be empty: the farewell's text was there and the notice clears the
            // screen before it writes.
            EXPECT_EQ(r.row_trimmed(row), text) << row;
            for (int col = 0; col < 80; ++col) {
                // Cleared in the answer's colour; written in the notice's.
                uint8_t want = uint8_t(background | (col < int(text.size()) ? notice_colours[row] : 12));
                ASSERT_EQ(r.at(row, col).attr, want) << row << ',' << col;
            }
        }
        EXPECT_EQ(r.cursor(), (std::pair{14, 0}));
    }
}

TEST(ctrl_break, at_a_key_wait_writes_the_break_at_the_cursor_and_ends_with_255) {
    struct break_case {
        const char *keys;  // before the break
        uint8_t attr;
    };
    // The break is written in the colour then in force. After a no to the quit question that is
    // the 12 of the echo; the other waits, sub-menus among them, still have the 7 of the start.
    const break_case cases[] = {{"x", 0x07}, {"xQn", 0x0C}, {"xC", 0x07}, {"xFp", 0x07}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        reader_run r;
        // Puts the cursor where no text of the reader's would, so that the ^C is seen to follow
        // the cursor.
        r.stub_script("menu.com", "at 5 10");
        r.begin();
        ASSERT_TRUE(r.step(c.keys));
        size_t ran = r.log().size();
        r.ctrl_break();
        EXPECT_EQ(r.wait_exit(), 255);
        EXPECT_EQ(r.row_text(5).substr(10, 3), "^C ");
        EXPECT_EQ(r.at(5, 10).attr, c.attr);
        EXPECT_EQ(r.at(5, 11).attr, c.attr);
        EXPECT_EQ(r.cursor(), (std::pair{6, 0}));
        EXPECT_EQ(r.log().size(), ran);  // nothing more ran
    }
}

TEST(ctrl_break, discards_the_keys_waiting_at_the_check) {
    reader_run r;
    r.begin();
    ASSERT_TRUE(r.step("x"));
    // Keys and the break arrive while the reader is busy: it takes them only
    // when released, after all of them are in the buffer.
    r.pc.set_host_present(true);
    r.pc.bell();
    r.press("ABC<break>");
    r.pc.set_host_present(false);
    EXPECT_EQ(r.wait_exit(), 255);
    EXPECT_EQ(r.pc.keys_waiting(), 0);
    auto ran = r.log();
    // A and C may not have run either, but B is enough here: it could only come from a key that
    // was typed before the break and not discarded.
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "list.com|zephrin.2"), 0);
    EXPECT_EQ(r.pc.mode(), 2);
}

TEST(ctrl_break, at_the_picture_draws_the_break_into_it_and_keeps_graphics_mode) {
    reader_run r;
    r.begin();
    r.ctrl_break();
    EXPECT_EQ(r.wait_exit(), 255);
    auto s = r.pc.take_snapshot();
    EXPECT_EQ(s.mode, 0x13);
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_EQ(s.cursor_col, 0);

    // What the video BIOS draws for "^C" in colour 7, over the picture.
    pc::machine ref = pc::machine::create();
    ref.set_mode(0x13);
    for (int i = 0; i < 32000; ++i) {
        ref.store_pixel(uint16_t(i), title_blocks.title_upper_half[i]);
        ref.store_pixel(uint16_t(32000 + i), title_blocks.title_lower_half[i]);
    }
    ref.teletype('^', 7);
    ref.teletype('C', 7);
    auto want = ref.take_snapshot();
    EXPECT_EQ(std::memcmp(s.framebuffer, want.framebuffer, sizeof s.framebuffer), 0);
    for (int n = 0; n < 256; ++n) {
        const unsigned char *p = &title_blocks.title_palette[3 * n];
        // The colour table is still the picture's: writing the break did not load the text
        // colours.
        ASSERT_EQ(s.dac[n], (pc::rgb6{p[0], p[1], p[2]})) << n;
    }
    EXPECT_TRUE(r.log().empty());
}

TEST(children, missing_programs_are_passed_over_and_the_reader_still_leaves) {
    reader_run r({"view.com"});  // no menu.com, no bv.com
    r.begin();
    ASSERT_TRUE(r.step("xAFbaqG"));
    // Only view.com is there, so the log holds its two runs, one from the main menu and one from
    // the menu behind F. The keys in between, for programs that cannot start, leave no line.
    EXPECT_EQ(r.log(), (strings{"view.com|zephrin.1", "view.com|bbs.2"}));
    r.press("Qy");
    EXPECT_EQ(r.wait_exit(), 0);
    // The farewell program is missing too, and the closing notice still appears in full down to
    // its last line.
    EXPECT_EQ(r.row_trimmed(1), notice_lines[1]);
    EXPECT_EQ(r.row_trimmed(13), notice_lines[13]);
}

TEST(children, one_that_crashes_fails_or_cannot_start_does_not_disturb_the_reader) {
    reader_run r({"menu.com", "view.com", "list.com", "bv.com"});
    r.stub_script("view.com", "crash");
    r.stub_script("list.com", "exit 9");
    r.write_file("fool.exe", "MZ not runnable");  // no execute permission
    // The string is in two parts because E is a hexadecimal digit and would otherwise be read as
    // part of the \x7f.
    r.write_file("quor.exe", "\x7f" "ELF broken");
    std::filesystem::permissions(r.dir / "quor.exe", std::filesystem::perms(0755));
    r.begin();
    ASSERT_TRUE(r.step("xABIE"));
    EXPECT_EQ(r.log(), (strings{main_menu, "view.com|zephrin.1", main_menu, "list.com|zephrin.2", main_menu,
                                main_menu, main_menu}));
    // No message of a failed start may reach the PC's screen.
    EXPECT_EQ(r.screen_text(), std::string(25, '\n'));
    r.press("Qy");
    EXPECT_EQ(r.wait_exit(), 0);
}

TEST(children, a_key_typed_while_a_child_runs_is_the_next_menu_key) {
    reader_run r({"menu.com", "list.com"});
    // view.com waits on a pipe, taking no key.
    ASSERT_EQ(mkfifo((r.dir / "gate").c_str(), 0600), 0);
    r.write_file("view.com", "#!/bin/sh\nread line < gate\n");
    std::filesystem::permissions(r.dir / "view.com", std::filesystem::perms(0755));
    r.begin();
    ASSERT_TRUE(r.step("x"));
    // Not step(): view.com waits on the pipe and not for a key, so there is no key wait to wait
    // for yet.
    r.press("A");
    int gate = open((r.dir / "gate").c_str(), O_WRONLY);  // returns once view.com runs
    ASSERT_GE(gate, 0);
    // Typed while view.com surely runs and takes no keys, so it has to stay in the buffer until
    // the main menu reads it.
    r.press("B");
    ASSERT_EQ(write(gate, "go\n", 3), 3);
    close(gate);
    ASSERT_TRUE(r.wait_idle());
    // view.com is a script here and not the stub, so its run leaves no line of its own between the
    // first two menus.
    EXPECT_EQ(r.log(), (strings{main_menu, main_menu, "list.com|zephrin.2", main_menu}));
}

TEST(children, an_interrupt_signal_while_a_child_runs_leaves_the_reader_running) {
    reader_run r({"menu.com", "bv.com"});
    // The script's parent is the reader, which an interrupt signal would end by default.
    r.write_file("fool.exe", "#!/bin/sh\nkill -INT $PPID\n");
    std::filesystem::permissions(r.dir / "fool.exe", std::filesystem::perms(0755));
    r.begin();
    ASSERT_TRUE(r.step("xI"));
    // The second main menu was started after the signal, so the reader was still running its loop.
    EXPECT_EQ(r.log(), (strings{main_menu, main_menu}));
    r.press("Qy");
    EXPECT_EQ(r.wait_exit(), 0);
}

}  // namespace
