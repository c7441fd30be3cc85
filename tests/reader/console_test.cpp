// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's console layer on a PC of the test's own, driven by a small
// program (console_probe) that runs its operations and logs the answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "keys.h"
#include "pc_run.h"

namespace {

namespace fs = std::filesystem;

// Each test builds one of these, sets up the PC or the directory, then starts the program with a
// flat list of words: an operation name followed by its arguments, run from left to right. The
// answers come back by two ways: lines in probe.log, and the screen, cursor and mode of the test's
// PC, which can still be read after the program has ended.
struct probe : zm_test::pc_run {
    probe() { install("reader_console_probe", "probe"); }
    // Runs the probe with `ops` to its end; its exit code.
    int run(const std::vector<std::string> &ops) {
        // Good for operations whose keys, if they read some, are already in the buffer. A test
        // that has to type in the middle calls start, wait_idle and wait_exit itself, as nothing
        // here could answer a key wait.
        start("probe", ops);
        return wait_exit();
    }
    // One entry for each line of the log, so an operation that never ran is missing from the
    // result and a comparison with the full list catches it.
    std::vector<std::string> probe_log() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file("probe.log"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The permissions come after the write, since the file has to exist by then. The mode is a
    // parameter so that a test can also make a file that must not start, with 0644.
    void make_executable(const std::string &name, std::string_view bytes, fs::perms perms = fs::perms(0755)) {
        write_file(name, bytes);
        fs::permissions(dir / name, perms);
    }
    // Holds every program at its next key wait until release().
    void hold_key_waits() {
        pc.set_host_present(true);
        pc.bell();  // a change the "host" has not drawn
    }
    void release() { pc.set_host_present(false); }
};

// The text of a screen has one line end for each of its 25 rows, and blanks at a row's end are
// left out, so an empty screen is nothing but line ends.
std::string blank_screen() { return std::string(25, '\n'); }

TEST(run_program, a_start_that_fails_gives_the_dos_code_and_shows_nothing) {
    struct failure_case {
        const char *what;
        std::function<void(probe &)> prepare;
        const char *path;
        int dos_code;
    };
    // The codes tell apart how far the start got: 2 when the last name is not there, 3 when the
    // way to it is missing or is no directory, 5 when it is there but may not be executed, 11 when
    // it may but cannot be loaded. Linux reports a missing script interpreter as a missing file
    // too, so that case checks that it gives 11 and not 2.
    const failure_case cases[] = {
        {"no such file", [](probe &) {}, "menu.com", 2},
        {"a link to nothing", [](probe &p) { fs::create_symlink("gone.com", p.dir / "menu.com"); }, "menu.com", 2},
        {"no such directory", [](probe &) {}, "issue/menu.com", 3},
        {"a file on the way", [](probe &p) { p.write_file("issue", "x"); }, "issue/menu.com", 3},
        {"not executable", [](probe &p) { p.make_executable("menu.com", "MZ", fs::perms(0644)); }, "menu.com", 5},
        {"a directory", [](probe &p) { fs::create_directory(p.dir / "menu.com"); }, "menu.com", 5},
        {"no program format", [](probe &p) { p.make_executable("menu.com", "\x01\x02\x03 not a program"); },
         "menu.com", 11},
        {"its interpreter is missing", [](probe &p) { p.make_executable("menu.com", "#!/no/such/shell\n"); },
         "menu.com", 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        probe p;
        c.prepare(p);
        // A failed launch does not end the probe: its own exit code stays 0 and the launch's code
        // is in the log.
        EXPECT_EQ(p.run({"run", c.path, "main.mnu"}), 0);
        EXPECT_EQ(p.probe_log(), std::vector<std::string>{"launch_error " + std::to_string(c.dos_code)});
        EXPECT_EQ(p.screen_text(), blank_screen());
        EXPECT_EQ(p.cursor(), (std::pair{0, 0}));
    }
}

// The launch code tells whether the program started, not how it went, so an exit code of 3 and a
// crash both give 0.
TEST(run_program, a_child_that_ran_gives_0_however_it_ended) {
    const char *endings[] = {"exit 0", "exit 3", "crash"};
    for (const char *ending : endings) {
        SCOPED_TRACE(ending);
        probe p;
        p.install_stubs({"menu.com"});
        p.stub_script("menu.com", ending);
        // The second launch, now with a tail, shows that the first child's end, even a crash,
        // leaves the probe able to start another.
        EXPECT_EQ(p.run({"run", "menu.com", "", "run", "menu.com", "main.mnu"}), 0);
        EXPECT_EQ(p.probe_log(), (std::vector<std::string>{"launch_error 0", "launch_error 0"}));
        EXPECT_EQ(p.log(), (std::vector<std::string>{"menu.com", "menu.com|main.mnu"}));
    }
}

TEST(run_program, after_a_failed_start_the_next_key_wait_is_as_usual) {
    probe p;
    // No stub is installed here, so the launch fails with 2 and the probe goes straight on to its
    // key wait.
    p.start("probe", {"run", "menu.com", "main.mnu", "keys", "1"});
    ASSERT_TRUE(p.wait_idle());
    // The log holds the key's character code in decimal: 107 is k.
    p.type("k");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.probe_log(), (std::vector<std::string>{"launch_error 2", "key 107"}));
}

TEST(run_program, hands_on_the_name_and_the_tail_cut_to_their_limits) {
    // 71 characters and the 8 of menu.com make 79, the longest name handed on.
    const std::string name79 = std::string(71, 'n') + "menu.com";
    // 130 characters in all. The cut at 126 drops the last four, so the logged tail ends in
    // 012345, and a cut one off shows in the last digit.
    const std::string long_tail = std::string(120, 't') + "0123456789";
    struct tail_case {
        std::string path, tail, logged;
    };
    const tail_case cases[] = {
        {"menu.com", "main.mnu", "menu.com|main.mnu"},
        {"menu.com", "", "menu.com"},
        {"menu.com", "two words", "menu.com|two words"},
        {"menu.com", long_tail, "menu.com|" + long_tail.substr(0, 126)},
        {name79 + "-and-more", "x", name79 + "|x"},
        {"./menu.com", "x", "menu.com|x"},
    };
    probe p;
    // The stub has the 79-character name. The launch with "-and-more" behind it succeeds only if
    // the name is cut to exactly that; any other length names a file that is not there.
    p.install_stubs({"menu.com", name79});
    std::vector<std::string> ops, expected;
    for (const auto &c : cases) {
        // All launches go into one run of the probe, three words each, so the logs have to match
        // the table in order.
        ops.insert(ops.end(), {"run", c.path, c.tail});
        expected.push_back(c.logged);
    }
    EXPECT_EQ(p.run(ops), 0);
    EXPECT_EQ(p.log(), expected);
    EXPECT_EQ(p.probe_log(), std::vector<std::string>(std::size(cases), "launch_error 0"));
}

TEST(run_program, the_child_runs_on_the_same_pc_with_the_environment) {
    probe p;
    p.install_stubs({"menu.com"});
    p.stub_script("menu.com", "pcname");
    // The stub logs the name of the PC it finds itself on, which has to be the one the test made.
    EXPECT_EQ(p.run({"run", "menu.com", ""}), 0);
    EXPECT_EQ(p.log(), (std::vector<std::string>{"menu.com", "menu.com pc " + p.pc.name()}));
}

TEST(read_key, extended_keys_come_in_two_parts_and_ctrl_c_is_a_key) {
    probe p;
    // The words are in the buffer before the probe starts, so run() can be used. Five words give
    // seven reads: up is 0 and 72, x is 120, the two breaks are 3 each, f10 is 0 and 68.
    for (uint16_t w : {*pc::key_by_name("up"), pc::key_for_char('x'), *pc::key_by_name("ctrl-c"), pc::key_break,
                       *pc::key_by_name("f10")})
        p.pc.push_key(w);
    // The key word of Ctrl-Break without the watch having seen it is a 3.
    EXPECT_EQ(p.run({"keys", "7"}), 0);
    EXPECT_EQ(p.probe_log(),
              (std::vector<std::string>{"key 0", "key 72", "key 120", "key 3", "key 3", "key 0", "key 68"}));
}

TEST(read_key, a_key_the_child_left_is_the_next_key) {
    probe p;
    p.install_stubs({"menu.com"});
    p.stub_script("menu.com", "key");
    p.start("probe", {"run", "menu.com", "", "keys", "1"});
    ASSERT_TRUE(p.wait_idle());  // the child waits
    // The child takes one key, the a (scan code 1e, character 61), and ends. The b stays in the
    // PC's buffer, where the probe finds it as 98.
    p.type("ab");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.log(), (std::vector<std::string>{"menu.com", "menu.com key 1e61"}));
    EXPECT_EQ(p.probe_log(), (std::vector<std::string>{"launch_error 0", "key 98"}));
}

TEST(upcase_char, changes_only_a_to_z) {
    probe p;
    EXPECT_EQ(p.run({"upcase"}), 0);
    std::string expected = "upcase";
    char buf[8];
    for (int c = 0; c < 256; ++c) {
        // The 32 between the cases comes off for a to z alone; bytes from 80 hex up, accented
        // letters of the code page among them, have to come back unchanged.
        std::snprintf(buf, sizeof buf, " %02x", c >= 'a' && c <= 'z' ? c - 32 : c);
        expected += buf;
    }
    EXPECT_EQ(p.probe_log(), std::vector<std::string>{expected});
}

TEST(write_text, follows_the_control_character_rules_from_the_pc_cursor) {
    struct write_case {
        const char *what;
        int row, col;  // where the cursor is when the probe starts
        std::vector<std::string> ops;
        std::function<void(probe &)> check;
    };
    const write_case cases[] = {
        {"80 characters, then a line end, leave an empty line", 3, 0,
         {"write", std::string(80, 'x'), "end_line"},
         [](probe &p) {
             // The 80th character moves the cursor to row 4 at once, so the line end after it goes
             // on to row 5 and leaves row 4 empty.
             EXPECT_EQ(p.row_text(3), std::string(80, 'x'));
             EXPECT_EQ(p.row_trimmed(4), "");
             EXPECT_EQ(p.cursor(), (std::pair{5, 0}));
         }},
        {"a line feed keeps the column", 2, 5, {"write", "ab\ncd"},
         [](probe &p) {
             // From column 5, "ab" ends at column 7. The line feed changes the row alone, so "cd"
             // starts at 7 and the cursor stops at 9.
             EXPECT_EQ(p.row_trimmed(2), "     ab");
             EXPECT_EQ(p.row_trimmed(3), "       cd");
             EXPECT_EQ(p.cursor(), (std::pair{3, 9}));
         }},
        {"a carriage return goes to column 1 of the row", 2, 5, {"write", "abc\rX"},
         [](probe &p) {
             EXPECT_EQ(p.row_trimmed(2), "X    abc");
             EXPECT_EQ(p.cursor(), (std::pair{2, 1}));
         }},
        {"backspace erases nothing and stops at column 1", 2, 0, {"write", "\bab\b"},
         [](probe &p) {
             // The first backspace is at column 0 and does nothing. The last one steps from 2 back
             // to 1 and leaves the b standing.
             EXPECT_EQ(p.row_trimmed(2), "ab");
             EXPECT_EQ(p.cursor(), (std::pair{2, 1}));
         }},
        {"the bell rings and the cursor stays", 4, 4, {"write", "\a"},
         [](probe &p) {
             EXPECT_EQ(p.pc.take_snapshot().bell_seq, 1u);
             EXPECT_EQ(p.screen_text(), blank_screen());
             EXPECT_EQ(p.cursor(), (std::pair{4, 4}));
         }},
        {"other control codes show their glyphs", 0, 0, {"write", "\t\x1b\x01\x0c", "char", "0"},
         [](probe &p) {
             // The first four come from the write. A program argument cannot hold a zero byte, so
             // the fifth is given to the char operation as a number.
             const uint8_t glyphs[] = {9, 27, 1, 12, 0};
             for (int i = 0; i < 5; ++i) EXPECT_EQ(p.at(0, i), (pc::cell{glyphs[i], 0x07}));
             EXPECT_EQ(p.cursor(), (std::pair{0, 5}));
         }},
        {"a line feed on the bottom row scrolls", 24, 3, {"write", "B\n"},
         [](probe &p) {
             // The scroll lifts the B to row 23, and the cursor keeps column 4 on the new bottom
             // row.
             EXPECT_EQ(p.row_trimmed(23), "   B");
             EXPECT_EQ(p.row_trimmed(24), "");
             EXPECT_EQ(p.cursor(), (std::pair{24, 4}));
         }},
        {"a character in the bottom right cell scrolls at once", 24, 78, {"write", "YZ"},
         [](probe &p) {
             EXPECT_EQ(p.row_text(23).substr(78), "YZ");
             EXPECT_EQ(p.row_trimmed(24), "");
             EXPECT_EQ(p.cursor(), (std::pair{24, 0}));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        probe p;
        // Set before the start, so the case also shows that the probe goes on from the PC's cursor
        // and does not begin at the top left.
        p.pc.set_cursor(c.row, c.col);
        EXPECT_EQ(p.run(c.ops), 0);
        c.check(p);
    }
}

TEST(write_text, scrolls_and_writes_in_text_attr) {
    probe p;
    // A different letter at the start of each row, A on row 0 and B on row 1, makes a scroll by
    // one line visible at the top.
    for (int r = 0; r < 25; ++r) p.pc.write_cell(r, 0, {uint8_t('A' + r), 0x07});
    p.pc.write_cell(24, 10, {' ', 0x9E});  // under the cursor: yellow on blue, blinking
    p.pc.set_cursor(24, 10);
    EXPECT_EQ(p.run({"write", "hi", "end_line"}), 0);
    EXPECT_EQ(p.row_trimmed(0), "B");  // the top line is gone
    // The colour comes from the cell under the cursor at the start, without its blink bit: 0x9E
    // becomes 0x1E. The text was written on row 24 and the line end scrolled it up to 23.
    EXPECT_EQ(p.at(23, 10), (pc::cell{'h', 0x1E}));
    EXPECT_EQ(p.at(23, 11), (pc::cell{'i', 0x1E}));
    for (int c = 0; c < 80; ++c) EXPECT_EQ(p.at(24, c), (pc::cell{' ', 0x1E})) << c;
    EXPECT_EQ(p.cursor(), (std::pair{24, 0}));
}

TEST(text_colour, keeps_the_background_and_blinks_for_colours_above_15) {
    probe p;
    p.pc.write_cell(0, 0, {' ', 0x9F});  // white on blue, blinking
    // The start gives 0x1F (31). Each colour keeps the background 0x10: 12 gives 0x1C (28); 20 is
    // 4 with blink, 0x94 (148); 3 drops the blink again, 0x13 (19); 0xF7 keeps its low four bits,
    // 7, with blink, 0x97 (151).
    EXPECT_EQ(p.run({"attr", "colour", "12", "clear", "colour", "20", "colour", "3", "colour", "0xF7"}), 0);
    EXPECT_EQ(p.probe_log(),
              (std::vector<std::string>{"attr 31", "attr 28", "attr 148", "attr 19", "attr 151"}));
    // The clear ran while 12 was in force; the colours set after it touch no cell.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(p.at(r, c), (pc::cell{' ', 0x1C})) << r << ',' << c;
}

TEST(clear_window, blanks_the_screen_and_homes_the_cursor) {
    probe p;
    p.pc.write_cell(10, 10, {'x', 0x4E});
    p.pc.write_cell(20, 70, {' ', 0x2A});
    p.pc.set_cursor(20, 70);
    EXPECT_EQ(p.run({"clear"}), 0);
    // The fill is the colour of the cell under the cursor, 0x2A, and not that of the cell which
    // held the x.
    EXPECT_EQ(p.at(10, 10), (pc::cell{' ', 0x2A}));
    EXPECT_EQ(p.at(24, 79), (pc::cell{' ', 0x2A}));
    EXPECT_EQ(p.cursor(), (std::pair{0, 0}));
}

TEST(console_start, switches_a_graphics_screen_to_text_mode_3) {
    const std::pair<uint8_t, uint8_t> modes[] = {{0x13, 3}, {2, 2}, {3, 3}};
    for (auto [before, after] : modes) {
        SCOPED_TRACE(int(before));
        probe p;
        p.pc.set_mode(before);
        // No operations at all: the start by itself switches the mode, and text modes 2 and 3 are
        // left as they are.
        EXPECT_EQ(p.run({}), 0);
        EXPECT_EQ(p.pc.mode(), after);
    }
}

TEST(set_video_mode, text_after_mode_2_starts_top_left_in_text_attr) {
    probe p;
    p.pc.write_cell(5, 5, {' ', 0x1E});
    p.pc.set_cursor(5, 5);
    EXPECT_EQ(p.run({"mode", "2", "write", "Hi"}), 0);
    EXPECT_EQ(p.pc.mode(), 2);
    EXPECT_EQ(p.at(0, 0), (pc::cell{'H', 0x1E}));
    EXPECT_EQ(p.at(0, 1), (pc::cell{'i', 0x1E}));
    // The mode set fills the screen with 0x07, but the probe's own colour, taken from cell 5,5 at
    // its start, outlives it and colours the text.
    EXPECT_EQ(p.at(0, 2), (pc::cell{' ', 0x07}));
    EXPECT_EQ(p.cursor(), (std::pair{0, 2}));
}

TEST(ctrl_break, seen_while_a_child_ran_ends_at_the_next_check_point) {
    // After the child, in colour 14: only a text write, a line end or the
    // program's end checks; a clear, a colour, a mode or a launch does not.
    struct check_point_case {
        const char *what;
        std::vector<std::string> ops;
        const char *top_line;
        uint8_t attr;  // of the top line's text
        std::pair<int, int> cursor;
        uint8_t mode;
        std::vector<std::string> ran;  // after the child that took the break
    };
    const check_point_case cases[] = {
        {"a write", {"write", "hello", "write", "more"}, "hello^C", 0x0E, {1, 0}, 3, {}},
        {"a line end", {"end_line", "write", "more"}, "", 0x0E, {2, 0}, 3, {}},
        {"the end", {"exit", "42"}, "^C", 0x0E, {1, 0}, 3, {}},
        {"not a clear or a colour", {"clear", "colour", "12", "write", "x"}, "x^C", 0x0C, {1, 0}, 3, {}},
        {"not a mode set", {"mode", "2", "write", "x"}, "x^C", 0x0E, {1, 0}, 2, {}},
        {"not a launch", {"run", "view.com", "", "write", "x"}, "x^C", 0x0E, {1, 0}, 3, {"view.com"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        probe p;
        p.install_stubs({"menu.com", "view.com"});
        p.stub_script("menu.com", "key");
        // Colour 14 is set before the child runs, so the colour of the ^C tells which colour was
        // in force at the check.
        std::vector<std::string> ops = {"colour", "14", "run", "menu.com", ""};
        ops.insert(ops.end(), c.ops.begin(), c.ops.end());
        p.start("probe", ops);
        ASSERT_TRUE(p.wait_idle());
        p.ctrl_break();  // the child takes the key word; the flag stays for the probe
        // The break ends the program with 255 even where the operation was an exit with 42.
        EXPECT_EQ(p.wait_exit(), 255);
        EXPECT_EQ(p.row_trimmed(0), c.top_line);
        // After ^C the cursor goes to the start of the next row, so the break stands one row above
        // it. For the line end case that is row 1, not the top line.
        const int break_row = c.cursor.first - 1;
        const std::string written = p.row_trimmed(break_row);
        EXPECT_TRUE(written.ends_with("^C")) << written;
        for (int col = 0; col < int(written.size()); ++col) EXPECT_EQ(p.at(break_row, col).attr, c.attr) << col;
        EXPECT_EQ(p.cursor(), c.cursor);
        EXPECT_EQ(p.pc.mode(), c.mode);
        std::vector<std::string> ran = {"menu.com", "menu.com key 0000"};
        ran.insert(ran.end(), c.ran.begin(), c.ran.end());
        EXPECT_EQ(p.log(), ran);
    }
}

TEST(ctrl_break, at_a_key_read_discards_the_waiting_keys) {
    probe p;
    p.install_stubs({"menu.com"});
    p.stub_script("menu.com", "key");
    p.start("probe", {"run", "menu.com", "", "keys", "1", "write", "never"});
    ASSERT_TRUE(p.wait_idle());
    // Without the hold the child could take the break's key and the probe could end before "zy" is
    // typed; the keys would then stay in the buffer and the last check would fail by chance.
    p.hold_key_waits();
    p.ctrl_break();
    p.type("zy");
    p.release();
    EXPECT_EQ(p.wait_exit(), 255);
    EXPECT_EQ(p.pc.keys_waiting(), 0);
    EXPECT_EQ(p.row_trimmed(0), "^C");
    EXPECT_EQ(p.cursor(), (std::pair{1, 0}));
    // No key line: the read ended the program and gave back neither the break nor one of the
    // discarded keys.
    EXPECT_EQ(p.probe_log(), std::vector<std::string>{"launch_error 0"});
}

TEST(exit_program, ends_with_its_code_and_leaves_the_screen) {
    probe p;
    p.pc.set_cursor(7, 3);
    // The operations after exit do not run, and the exit adds no ^C and no line end.
    EXPECT_EQ(p.run({"write", "bye", "exit", "42", "write", "never"}), 42);
    EXPECT_EQ(p.row_trimmed(7), "   bye");
    EXPECT_EQ(p.cursor(), (std::pair{7, 6}));
}

}  // namespace
