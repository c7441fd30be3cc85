// SPDX-License-Identifier: GPL-3.0-or-later
// quor run as a program on a PC of the test's own: the dialogue, the line
// editor, the application file byte for byte, breaks, redirected input and
// real file-system faults.
#include <fcntl.h>
#include <poll.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "key_intake.h"
#include "keys.h"
#include "pc.h"
#include "pc_run.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// The rows 1 to 16 of the application for the example answers below, with the
// decoration in UTF-8 as it reads on the screen.
const char example_rows_utf8[] = R"(  ·  ∙  ─   ───  ────────═══[ Quorvel Application ]═══─────────  ───   ─  ∙  ·

   │ BBS Information:
   └════───── ──  ─  ∙   ·
    BBS Name: [Example BBS]                 BBS Number: [555-0100]
    BBS Speed: [14.4k]                      BBS Hours: [24 hours]

   │ SysOp's Information:
   └════───── ──  ─  ∙   ·
    SysOp's Alias: [Night Owl]              WWIVnet []
    SysOp's Real Name: [Pat Example]        ICEnet []
    Address : [1 Example Street]            Voice Phone: [555-0199]
    City    : [Exampleton]                  Can call Long Distance
    State   : [ST]

┌════════════════════════──────────────────────────── ─────── ──  ∙    ·
)";

const std::vector<std::string> example_answers = {
    "Example BBS", "555-0100", "14.4k", "24 hours", "Night Owl", "Pat Example", "555-0199",
    "1 Example Street", "Exampleton", "ST", "", "", "y",
};

// UTF-8 to code page 437 for the decoration characters, LF to CR LF.
std::string cp437(std::string_view utf8) {
    struct glyph {
        std::string_view utf8;
        char byte;
    };
    constexpr glyph glyphs[] = {{"·", '\xFA'}, {"∙", '\xF9'}, {"─", '\xC4'}, {"═", '\xCD'},
                                {"│", '\xB3'}, {"└", '\xC0'}, {"┌", '\xDA'}};
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        bool found = false;
        for (const auto &g : glyphs)
            if (utf8.substr(i, g.utf8.size()) == g.utf8) {
                out += g.byte;
                i += g.utf8.size();
                found = true;
                break;
            }
        if (found) continue;
        if (utf8[i] == '\n') out += '\r';
        out += utf8[i++];
    }
    return out;
}

// The rows of a file that ends with CR LF, without their line ends.
std::vector<std::string> rows_of(const std::string &file) {
    std::vector<std::string> rows;
    EXPECT_TRUE(file.size() >= 2 && file.substr(file.size() - 2) == "\r\n") << "the file ends with CR LF";
    size_t at = 0;
    for (size_t end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) rows.push_back(file.substr(at, end - at));
    return rows;
}

// 1-based columns from..to of a row, blank beyond its end.
std::string cols(const std::string &row, int from, int to) {
    std::string s = row.size() >= size_t(to) ? row : row + std::string(size_t(to) - row.size(), ' ');
    return s.substr(size_t(from - 1), size_t(to - from + 1));
}

bool blank(const std::string &s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A network address as the block shows it: digits, '@', digits, a blank, a
// name of letters ("123@45 Kelso").
bool is_address(std::string_view s) {
    auto digits = [&s] {
        size_t n = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
        s.remove_prefix(n);
        return n > 0;
    };
    auto take = [&s](char c) {
        if (s.empty() || s[0] != c) return false;
        s.remove_prefix(1);
        return true;
    };
    if (!digits() || !take('@') || !digits() || !take(' ') || s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// Rows 17 to 22: the return-address block in its two columns.
void expect_return_block(const std::vector<std::string> &rows) {
    ASSERT_EQ(rows.size(), 6u);
    const char edges[] = {'\xB3', '\xF9', '\xFA', ' ', ' ', ' '};
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(17 + i) + ": " + row);
        EXPECT_EQ(row[0], edges[i]);
        if (i < 5)
            EXPECT_TRUE(row.size() == 74 || row.size() == 75);
        else
            EXPECT_TRUE(row.size() == 38 && row.substr(33) == "     ");
        // Left column: alias ending in column 17, address from column 19.
        std::string alias = i == 0 ? cols(row, 13, 17) : cols(row, 2, 17);
        if (i == 0) {
            EXPECT_EQ(cols(row, 1, 12), "\xB3 Return to ");
            EXPECT_FALSE(blank(alias));
        }
        EXPECT_TRUE(blank(alias) || alias.back() != ' ');
        EXPECT_EQ(cols(row, 18, 18), " ");
        EXPECT_TRUE(is_address(rtrim(cols(row, 19, 38))));
        EXPECT_EQ(cols(row, 39, 40), i == 0 ? "or" : "  ");
        EXPECT_TRUE(blank(cols(row, 41, 48)));
        if (i == 5) continue;
        // Right column: alias from column 49, address from column 62.
        std::string right_alias = cols(row, 49, 61);
        EXPECT_TRUE(blank(right_alias) || right_alias[0] != ' ');
        if (i == 0) {
            EXPECT_FALSE(blank(right_alias));
        }
        EXPECT_EQ(right_alias.back(), ' ');
        EXPECT_TRUE(is_address(row.substr(61)));
    }
}

constexpr pc::cursor_shape overwrite_shape{0x0E, 0x0F};

// Keys beyond what the key names know.
struct extra_key {
    std::string_view name;
    uint16_t word;
};
constexpr extra_key extra_keys[] = {{"ctrl-]", 0x1B1D}, {"ctrl-\\", 0x2B1C}};

struct quor_run : zm_test::pc_run {
    quor_run() { install("quor", "quor"); }
    ~quor_run() {
        for (auto &undo : cleanups) undo();
    }
    std::vector<std::function<void()>> cleanups;

    void begin(bool console = true) { start("quor", {}, console); }
    // Starts quor from the shell after `commands` (run in the directory).
    void begin_after(const std::string &commands) {
        start("/bin/sh", {"-c", commands + " && exec \"$0\"", (dir / "quor").string()});
    }
    // Text with named keys in angle brackets: "ab<left>c", "<break>".
    void send(std::string_view script) {
        while (!script.empty()) {
            if (script[0] != '<') {
                size_t n = script.find('<');
                type(script.substr(0, n));
                script.remove_prefix(n == std::string_view::npos ? script.size() : n);
                continue;
            }
            size_t close = script.find('>');
            std::string_view name = script.substr(1, close - 1);
            script.remove_prefix(close + 1);
            if (name == "break") {
                ctrl_break();
                continue;
            }
            bool found = false;
            for (const auto &k : extra_keys)
                if (k.name == name) {
                    key_word(k.word);
                    found = true;
                }
            if (!found) key(name);
        }
    }
    void answer(const std::vector<std::string> &answers) {
        for (const auto &a : answers) send(a + "\r");
    }
    uint32_t bells() const { return pc.take_snapshot().bell_seq; }
};

// Whether the quor working in `dir` still holds a descriptor of `target`
// (a path ending, such as "QUORVEL.APP" or "/dev/full").
bool quor_holds(const fs::path &dir, std::string_view target) {
    std::string quor_exe = fs::canonical(zm_test::program_dir() / "quor").string();
    for (const auto &p : fs::directory_iterator("/proc")) {
        std::error_code ec;
        auto exe = fs::read_symlink(p.path() / "exe", ec).string();
        auto cwd = fs::read_symlink(p.path() / "cwd", ec).string();
        if (exe != quor_exe || cwd.rfind(dir.string(), 0) != 0) continue;
        for (const auto &fd : fs::directory_iterator(p.path() / "fd", ec)) {
            std::string link = fs::read_symlink(fd.path(), ec).string();
            if (link.size() >= target.size() && link.compare(link.size() - target.size(), target.size(), target) == 0) return true;
        }
    }
    return false;
}

const std::vector<std::string> empty_answers_yes = {"", "", "", "", "", "", "", "", "", "", "", "", "y"};

TEST(dialogue, the_example_answers_give_the_example_file) {
    quor_run r;
    r.write_file("QUORVEL.APP", std::string(3000, 'Z'));  // an older, longer file
    r.pc.set_cursor_shape(pc::cursor_block);
    r.begin();
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_text(0).substr(0, 11), "BBS Name:  ");
    EXPECT_EQ(r.cursor(), std::make_pair(0, 10));
    EXPECT_EQ(r.pc.get_cursor_shape(), overwrite_shape);
    EXPECT_EQ(r.read_file("QUORVEL.APP"), std::string(3000, 'Z')) << "opening does not shorten";

    r.answer(example_answers);
    ASSERT_TRUE(r.wait_idle());
    const std::vector<std::string> screen = {
        "BBS Name: Example BBS",
        "BBS Phone Number: 555-0100",
        "Maximum BBS Speed: 14.4k",
        "BBS Hours: 24 hours",
        "SysOp's Alias: Night Owl",
        "SysOp's Real Name: Pat Example",
        "SysOp's Voice Phone: 555-0199",
        "SysOp's Address",
        "Street Address: 1 Example Street",
        "City: Exampleton",
        "State: ST",
        "WWIVnet Address (if you have one):",
        "ICEnet Address (if you have one):",
        "Can you call Long Distance? (Y/N)y",
        "Thanks for showing interest in Quorvel!",
        "",
        "Writing to file.....Done!",
        "Written to file QUORVEL.APP",
        "Return to one of the net addresses listed in the QUORVEL.APP file.",
        "Press any key to continue . . .",
        "",
    };
    for (size_t i = 0; i < screen.size(); ++i) EXPECT_EQ(r.row_trimmed(int(i)), screen[i]) << "row " << i;
    EXPECT_EQ(r.at(16, 0).attr, 0x07);
    EXPECT_EQ(r.at(17, 0).attr, 0x0B);
    EXPECT_EQ(r.at(18, 0).attr, 0x03);
    EXPECT_EQ(r.at(19, 0).attr, 0x07);
    EXPECT_EQ(r.pc.get_cursor_shape(), pc::cursor_hidden);

    const std::string rows_1_to_16 = cp437(example_rows_utf8);
    ASSERT_EQ(rows_1_to_16.size(), 669u);
    // "Done!" shows when the whole file is written (the old one cut): a kill
    // or a power cut from then on loses nothing.
    std::string written = r.read_file("QUORVEL.APP");
    EXPECT_EQ(written.size(), 1093u);

    r.type("x");
    EXPECT_EQ(r.wait_exit(), 0);
    std::string file = r.read_file("QUORVEL.APP");
    EXPECT_EQ(file.substr(0, 669), rows_1_to_16);
    EXPECT_EQ(file, written) << "nothing more at the end";
    EXPECT_EQ(file.find('\x1A'), std::string::npos);
    auto rows = rows_of(file);
    ASSERT_EQ(rows.size(), 22u);
    expect_return_block({rows.begin() + 16, rows.end()});
    EXPECT_EQ(r.pc.get_cursor_shape(), pc::cursor_block) << "the start shape is given back";
    EXPECT_EQ(r.cursor(), std::make_pair(20, 0));
}

TEST(dialogue, the_yes_no_question_insists) {
    struct yes_no_case {
        std::vector<std::string> answers;  // to the last question, in order
        const char *row_13_end;
    };
    const yes_no_case cases[] = {
        {{"Y"}, "Can call Long Distance"},
        {{"n"}, "Cannot call Long Distance"},
        {{"yes", "no", "YN", "", "y y", "N"}, "Cannot call Long Distance"},
        {{"x", "y"}, "Can call Long Distance"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers.back());
        quor_run r;
        r.begin();
        r.answer(std::vector<std::string>(12, ""));
        r.answer(c.answers);
        r.type("x");
        ASSERT_EQ(r.wait_exit(), 0);
        // Every rejected answer is followed by the message and the question.
        std::vector<std::string> expect;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            expect.push_back(rtrim("Can you call Long Distance? (Y/N)" + c.answers[i]));
            if (i + 1 < c.answers.size()) expect.push_back("You must answer with either 'Y' or 'N' only!");
        }
        expect.push_back("Thanks for showing interest in Quorvel!");
        // The screen may have scrolled: find the rows from the bottom.
        int last = 0;
        for (int i = 0; i < 24; ++i)
            if (r.row_trimmed(i) == "Thanks for showing interest in Quorvel!") last = i;
        ASSERT_GE(last, int(expect.size()) - 1);
        for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(r.row_trimmed(last - int(expect.size()) + 1 + int(i)), expect[i]);
        auto rows = rows_of(r.read_file("QUORVEL.APP"));
        ASSERT_EQ(rows.size(), 22u);
        EXPECT_EQ(rows[12], "    City    : []" + std::string(28, ' ') + c.row_13_end);
    }
}

// Row 5 of the file: the BBS name's row, and the one after it when the tab
// had to break it.
std::vector<std::string> bbs_name_rows(quor_run &r) {
    auto rows = rows_of(r.read_file("QUORVEL.APP"));
    if (rows.size() < 6) return {};
    return {rows[4], rows[5]};
}

TEST(line_editor, keys_make_the_answer) {
    struct editor_case {
        const char *name;
        std::string keys;    // typed at "BBS Name: "
        std::string shown;   // the row after the prompt, before Enter
        int cursor;          // index in the line
        std::string answer;  // as the file holds it
        int bells;
    };
    const editor_case cases[] = {
        {"typing", "abc", "abc", 3, "abc", 0},
        {"typing over", "abc<left><left>X", "aXc", 2, "aXc", 0},
        {"Ins inserts", "abc<left><left><ins>X", "aXbc", 2, "aXbc", 0},
        {"Ctrl+R inserts", "abc<home><ctrl-r>XY", "XYabc", 2, "XYabc", 0},
        {"Del", "abc<home><del>", "bc", 0, "bc", 0},
        {"Del at the end", "abc<del>", "abc", 3, "abc", 0},
        {"Backspace", "abc<backspace>", "ab", 2, "ab", 0},
        {"Backspace in the first position", "abc<home><backspace>", "bc", 0, "bc", 0},
        {"Backspace on an empty line", "<backspace>", "", 0, "", 0},
        {"Right in the line", "abc<home><right>X", "aXc", 2, "aXc", 0},
        {"Right at the end appends blanks", "abc<right><right>", "abc", 5, "abc", 0},
        {"Ctrl+] and Ctrl+\\", "abc<ctrl-]><ctrl-]><ctrl-\\>X", "abX", 3, "abX", 0},
        {"Ctrl+Left", "one two three<ctrl-left><ctrl-left>X", "one Xwo three", 5, "one Xwo three", 0},
        {"Ctrl+Right", "one--two<home><ctrl-right>X", "one--Xwo", 6, "one--Xwo", 0},
        {"Ctrl+B and Ctrl+F", "ab cd ef<ctrl-b><ctrl-b><ctrl-f>X", "ab cd Xf", 7, "ab cd Xf", 0},
        {"Ctrl+Left at the start", "<ctrl-left>ab<ctrl-right>c", "abc", 3, "abc", 0},
        {"Home and End", "abc<home>X<end>Y", "XbcY", 4, "XbcY", 0},
        {"Ctrl+K and Ctrl+N", "abc<ctrl-k>X<ctrl-n>Y", "XbcY", 4, "XbcY", 0},
        {"Ctrl+End", "abcdef<left><left><left><ctrl-end>", "abc", 3, "abc", 0},
        {"Ctrl+E", "abcdef<home><ctrl-e>x", "x", 1, "x", 0},
        {"Esc", "abcdef<esc>xy", "xy", 2, "xy", 0},
        {"Ctrl+U", "abcdef<left><ctrl-u>", "", 0, "", 0},
        {"Tab", "ab<tab>c", "ab      c", 9, "ab      c", 0},
        {"Tab on a tab stop", "abcdefgh<tab>i", "abcdefgh        i", 17, "abcdefgh        i", 0},
        {"Tab inserting", "abc<home><ins><tab>", "        abc", 8, "abc", 0},
        {"Tab typing over", "abcdefghij<home><right><tab>", "a       ij", 8, "a       ij", 0},
        {"cursor keys end insert mode", "abc<home><ins><right>X", "aXc", 2, "aXc", 0},
        {"Ctrl+J does nothing but end insert mode", "abc<home><ins><ctrl-j>X", "Xbc", 1, "Xbc", 0},
        {"typing, Backspace, Del and Tab keep insert mode", "abcd<home><ins>X<backspace><del>Y<tab>", "Y       bcd", 8,
         "Y       bcd", 0},
        {"control characters are typed", "<ctrl-a><ctrl-z><ctrl-q><ctrl-d>", "\x01\x1A\x11\x04", 4, "\x01\x1A\x11\x04", 0},
        {"bytes from 0x80 and Ctrl+Backspace", "\x82\xE1\xFE<ctrl-backspace>", "\x82\xE1\xFE\x7F", 4, "\x82\xE1\xFE\x7F", 0},
        {"keys without use ring", "a<up><pgdn><alt-x><ctrl-g><shift-tab><shift-f1>b", "ab", 2, "ab", 6},
        {"function keys are silent", "a<f1><f10><f11><f12>b", "ab", 2, "ab", 0},
        {"blanks around the answer", "   a b   ", "   a b", 9, "a b", 0},
        {"a quoted answer holds commas", "\"a, b\"", "\"a, b\"", 6, "a, b", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.begin();
        ASSERT_TRUE(r.wait_idle());
        uint32_t bells = r.bells();
        r.send(c.keys);
        ASSERT_TRUE(r.wait_idle());
        EXPECT_EQ(r.row_trimmed(0), rtrim("BBS Name: " + c.shown));
        EXPECT_EQ(r.cursor(), std::make_pair(0, 10 + c.cursor));
        EXPECT_EQ(r.bells() - bells, uint32_t(c.bells));
        r.send("\r");
        r.answer({"", "", "", "", "", "", "", "", "", "", "", "y", "x"});
        ASSERT_EQ(r.wait_exit(), 0);
        auto rows = bbs_name_rows(r);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].substr(0, 16 + c.answer.size()), "    BBS Name: [" + c.answer + "]");
    }
}

TEST(line_editor, cursor_shapes_follow_the_mode) {
    quor_run r;
    r.begin();
    struct shape_step {
        const char *keys;
        pc::cursor_shape shape;
    };
    const shape_step steps[] = {
        {"ab", overwrite_shape},    {"<ins>", pc::cursor_half_block}, {"c", pc::cursor_half_block},
        {"<left>", overwrite_shape}, {"<ctrl-r>", pc::cursor_half_block}, {"<ctrl-t>", pc::cursor_half_block},
        {"<esc>", overwrite_shape},
    };
    ASSERT_TRUE(r.wait_idle());
    EXPECT_TRUE(r.file_exists("QUORVEL.APP"));
    EXPECT_EQ(r.read_file("QUORVEL.APP"), "") << "created empty before the first question";
    for (const auto &s : steps) {
        SCOPED_TRACE(s.keys);
        r.send(s.keys);
        ASSERT_TRUE(r.wait_idle());
        EXPECT_EQ(r.pc.get_cursor_shape(), s.shape);
    }
    r.send("\r");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(1), "BBS Phone Number:");
}

TEST(line_editor, a_long_line_continues_on_the_next_rows) {
    quor_run r;
    r.begin();
    ASSERT_TRUE(r.wait_idle());
    // In pieces: a full keyboard buffer rings too.
    for (int i = 0; i < 5; ++i) {
        r.type(std::string(i < 4 ? 60 : 15, 'a'));
        ASSERT_TRUE(r.wait_idle());
    }
    uint32_t bells = r.bells();
    r.type("b");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.bells() - bells, 1u) << "the 256th byte rings and is not added";
    EXPECT_EQ(r.row_trimmed(0), "BBS Name: " + std::string(70, 'a'));
    EXPECT_EQ(r.row_trimmed(1), std::string(80, 'a'));
    EXPECT_EQ(r.row_trimmed(2), std::string(80, 'a'));
    EXPECT_EQ(r.row_trimmed(3), std::string(25, 'a'));
    EXPECT_EQ(r.cursor(), std::make_pair(3, 25));
    // Enter with the cursor on the first row: the next question still comes
    // below the whole line.
    r.send("<home>");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.cursor(), std::make_pair(0, 10));
    r.send("\r");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(3), std::string(25, 'a'));
    EXPECT_EQ(r.row_trimmed(4), "BBS Phone Number:");
    // Deleting leaves no trace of the longer line.
    r.type(std::string(100, 'b'));
    r.send("<home><ctrl-e>c");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(4), "BBS Phone Number: c");
    EXPECT_EQ(r.row_trimmed(5), "");
    r.send("\r");
    r.answer({"", "", "", "", "", "", "", "", "", "", "y", "x"});
    ASSERT_EQ(r.wait_exit(), 0);
    auto rows = bbs_name_rows(r);
    ASSERT_FALSE(rows.empty());
    // 271 printing bytes before the tab count as column 15.
    EXPECT_EQ(rows[0], "    BBS Name: [" + std::string(255, 'a') + "]" + std::string(44 - (271 % 256), ' ') + "BBS Number: [c]");
}

TEST(line_editor, a_comma_asks_again) {
    quor_run r;
    r.begin();
    r.send("Springfield, ST\r");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(0), "BBS Name: Springfield, ST");
    EXPECT_EQ(r.row_trimmed(1), "");
    EXPECT_EQ(r.row_trimmed(2), "Redo from start");
    EXPECT_EQ(r.row_trimmed(3), "BBS Name:");
    EXPECT_EQ(r.cursor(), std::make_pair(3, 10));
    r.send("Springfield\r\"Springfield, ST\"\r");
    r.answer({"", "", "", "", "", "", "", "", "", "", "y", "x"});
    ASSERT_EQ(r.wait_exit(), 0);
    auto rows = bbs_name_rows(r);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "    BBS Name: [Springfield]" + std::string(17, ' ') + "BBS Number: [Springfield, ST]");
}

TEST(line_editor, rows_1_to_24_scroll_under_the_function_key_line) {
    quor_run r;
    r.begin();
    r.send("<ctrl-t>");
    ASSERT_TRUE(r.wait_idle());
    const std::string key_line = "1       2       3       4       5       6       7       8       9       10";
    EXPECT_EQ(r.row_trimmed(24), key_line);
    r.answer(std::vector<std::string>(12, ""));
    r.answer({"a", "b", "c", "d", "n"});  // four rejected: 29 rows in all, so five scrolled away
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(0), "SysOp's Real Name:");
    EXPECT_EQ(r.row_trimmed(19), "Writing to file.....Done!");
    EXPECT_EQ(r.row_trimmed(22), "Press any key to continue . . .");
    EXPECT_EQ(r.row_trimmed(23), "");
    EXPECT_EQ(r.cursor(), std::make_pair(23, 0));
    EXPECT_EQ(r.row_trimmed(24), key_line);
    r.send("<ctrl-t>");  // a key like any other at the final wait
    ASSERT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.row_trimmed(24), "") << "the function-key line is switched off at the end";
}

TEST(break_off, at_a_question_leaves_an_empty_file) {
    struct break_case {
        const char *name;
        int question;      // 0-based
        std::string before;  // typed and taken before the break
        std::string keys;    // the break and what stands behind it in the buffer (dropped)
        std::string row;     // the question's row afterwards
    };
    const break_case cases[] = {
        {"Ctrl+C at the third question", 2, "14.4", "<ctrl-c>zzz", "Maximum BBS Speed: 14.4*Break*"},
        {"Ctrl-Break with the cursor inside the text", 0, "abc<home>", "<break>zzz", "BBS Name: abc*Break*"},
        {"Ctrl-Break at the last question", 12, "", "<break>", "Can you call Long Distance? (Y/N)*Break*"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.write_file("QUORVEL.APP", std::string(2000, 'Z'));
        r.begin();
        r.answer(std::vector<std::string>(size_t(c.question), ""));
        r.send(c.before);
        ASSERT_TRUE(r.wait_idle());
        // The keys behind the break are in the buffer before the form reads the
        // break: typed while it is stopped, so no key can come after its flush.
        r.signal(SIGSTOP);
        r.send(c.keys);
        r.signal(SIGCONT);
        ASSERT_TRUE(r.wait_idle());
        int row = c.question < 7 ? c.question : c.question + 1;
        EXPECT_EQ(r.row_trimmed(row), c.row);
        EXPECT_EQ(r.row_trimmed(row + 1), "Hit any key to return to system");
        EXPECT_EQ(r.read_file("QUORVEL.APP"), "") << "closed, and cut";
        EXPECT_FALSE(r.pc.break_flag()) << "the form dealt with the break";
        r.type("q");
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.row_trimmed(row + 1), "Hit any key to return to system") << "the key is not shown";
        EXPECT_EQ(r.cursor(), std::make_pair(row + 2, 0));
        EXPECT_EQ(r.pc.keys_waiting(), 0);
    }
}

// Thousands of keys typed ahead of the form, which takes them one by one and
// redraws its line after each: every answer is built of "L z Backspace"
// repeated, so a key lost, doubled or stuck anywhere shows in the file.
struct typeahead_case {
    const char *name;
    size_t intake_limit;  // 0: the headless host's type_key
};

class typeahead : public testing::TestWithParam<typeahead_case> {};

TEST_P(typeahead, of_thousands_of_keys_lands_whole) {
    constexpr int repeats = 100;
    std::string keys;
    std::vector<std::string> answers;
    for (int field = 0; field < 12; ++field) {
        char letter = char('a' + field);
        for (int i = 0; i < repeats; ++i) keys += std::string{letter, 'z', '\b'};
        keys += '\r';
        answers.push_back(std::string(repeats, letter));
    }
    keys += "y\rx";  // the last key ends the final wait
    quor_run r;
    r.begin();
    ASSERT_TRUE(r.wait_idle()) << r.screen_text();
    if (GetParam().intake_limit == 0) {
        r.type(keys);
    } else {
        // As a host's input loop: it reads no more while the intake holds its
        // limit, and sleeps until the intake says it has room again.
        pc::key_intake in(r.pc, GetParam().intake_limit);
        for (unsigned char c : keys) {
            while (!in.wants_more()) {
                pollfd p{in.ready_fd(), POLLIN, 0};
                ASSERT_EQ(poll(&p, 1, 60000), 1) << "no room again, " << in.held() << " keys held\n" << r.screen_text();
                in.clear_ready();
            }
            in.key(pc::key_for_char(c), c % 2 == 0);
        }
        ASSERT_EQ(r.wait_exit(std::chrono::seconds(90)), 0) << in.held() << " keys held\n" << r.screen_text();
    }
    ASSERT_EQ(r.wait_exit(std::chrono::seconds(90)), 0) << r.screen_text();
    std::string file = r.read_file("QUORVEL.APP");
    for (const auto &a : answers) EXPECT_NE(file.find("[" + a + "]"), std::string::npos) << a.substr(0, 1) << "\n" << file;
    EXPECT_EQ(file.find('z'), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(form, typeahead,
                         testing::Values(typeahead_case{"type_key", 0}, typeahead_case{"intake_of_8", 8},
                                         typeahead_case{"intake_of_1", 1}),
                         [](const testing::TestParamInfo<typeahead_case> &i) { return std::string(i.param.name); });

TEST(final_key_wait, takes_the_first_key_but_not_ctrl_break) {
    {
        quor_run r;
        r.begin();
        r.answer(empty_answers_yes);
        ASSERT_TRUE(r.wait_idle());
        r.ctrl_break();
        ASSERT_TRUE(r.wait_idle()) << "Ctrl-Break does not end the wait";
        EXPECT_FALSE(r.pc.break_flag());
        r.send("<ctrl-c>");
        EXPECT_EQ(r.wait_exit(), 0);
    }
    {
        quor_run r;
        r.begin();
        auto answers = empty_answers_yes;
        answers.push_back("");  // Enter, typed ahead
        r.answer(answers);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(rows_of(r.read_file("QUORVEL.APP")).size(), 22u);
    }
}

// However the form is ended from outside, its file is as a run ended there
// leaves it: complete after the writing, empty before it.
TEST(ended_from_outside, runs_the_orderly_end) {
    struct outside_case {
        const char *name;
        int sig;
        bool after_writing;  // at "Press any key", or typing an answer
    };
    const outside_case cases[] = {
        {"SIGHUP after Done!", SIGHUP, true},   {"SIGTERM after Done!", SIGTERM, true},
        {"SIGINT after Done!", SIGINT, true},   {"SIGHUP at a question", SIGHUP, false},
        {"SIGTERM at a question", SIGTERM, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.write_file("QUORVEL.APP", std::string(2000, 'Z'));
        r.begin();
        if (c.after_writing)
            r.answer(example_answers);
        else
            r.send("Exam");
        ASSERT_TRUE(r.wait_idle());
        r.signal(c.sig);
        EXPECT_EQ(r.wait_exit(), 128 + c.sig) << "ends as the signal would";
        std::string file = r.read_file("QUORVEL.APP");
        if (c.after_writing) {
            auto rows = rows_of(file);
            ASSERT_EQ(rows.size(), 22u);
            expect_return_block({rows.begin() + 16, rows.end()});
        } else {
            EXPECT_EQ(file, "") << "closed, and cut";
        }
        EXPECT_EQ(r.screen_text().find("Hit any key"), std::string::npos) << "nobody to answer a prompt";
    }
}

// quor started on its own in `dir` under the shell's `limits`, its answers
// from a file; its exit code, and what it wrote on standard error.
std::pair<int, std::string> run_limited(const fs::path &dir, const std::string &limits) {
    std::ofstream(dir / "answers") << "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\ny\n\n";
    std::string script = "exec < answers > /dev/null 2> errors; " + limits + "; exec ./quor";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ZEPHRIN_PC=", 0) != 0 && std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.emplace_back(*e);
    // The leak check at the end needs descriptors of its own.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", c = "-c", cd = "cd \"$0\" && " + script, where = dir.string();
    char *argv[] = {sh.data(), c.data(), cd.data(), where.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) return {-1, "cannot start"};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(dir / "errors");
    std::stringstream errors;
    errors << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), errors.str()};
}

// Too few descriptors or a file-size limit below the PC's size: the program
// says so in one line and ends, or runs in full; it never crashes.
TEST(limits, are_reported_and_never_crashed_on) {
    std::vector<std::string> limits = {"ulimit -f 2"};
    for (int n = 3; n <= 12; ++n) limits.push_back("ulimit -n " + std::to_string(n));
    for (const auto &l : limits) {
        SCOPED_TRACE(l);
        quor_run r;
        auto [code, errors] = run_limited(r.dir, l);
        // The test build's programs load shared libraries, which takes
        // descriptors before the program runs, and its undefined-behaviour
        // checks need a pipe to look at memory; the release build's programs
        // are static and unchecked.
        if (code == 127 && errors.find("error while loading shared libraries") != std::string::npos) continue;
        if (errors.find("<memory cannot be printed>") != std::string::npos) continue;
        if (code == 0) {
            EXPECT_EQ(errors, "");
            EXPECT_EQ(rows_of(r.read_file("QUORVEL.APP")).size(), 22u) << "a full run";
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(errors.rfind("quor: cannot make the PC: ", 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            EXPECT_FALSE(r.file_exists("QUORVEL.APP")) << "nothing done before the PC";
        }
    }
    quor_run r;
    EXPECT_EQ(run_limited(r.dir, "ulimit -f 2").second, "quor: cannot make the PC: File too large\n");
}

// On a PC that it need not make, the form meets the file-size limit while
// writing and reports it as its rules say, in place of "Done!": at a block
// written out on the way, or at the last part, written before "Done!".
TEST(limits, a_file_size_limit_is_a_full_disk) {
    struct limit_case {
        const char *limit;  // in the shell's 512-byte blocks
        size_t kept;        // what reached the file
    };
    for (const limit_case &c : {limit_case{"ulimit -f 1", 512}, limit_case{"ulimit -f 2", 1024}}) {
        SCOPED_TRACE(c.limit);
        quor_run r;
        r.begin_after(c.limit);
        r.answer(example_answers);
        ASSERT_TRUE(r.wait_idle());
        EXPECT_NE(r.screen_text().find("Writing to file.....\nDisk full in module QUOR     at address 0002:0006\nHit any key to return to system"),
                  std::string::npos)
            << r.screen_text();
        EXPECT_EQ(r.read_file("QUORVEL.APP").size(), c.kept);
        r.type(" ");
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

// A run broken off leaves nothing on the PC that shortens the next run: keys
// typed at the moments of the break (during the prompt's pause, with the
// Enter held), the break flag, the cursor shape.
TEST(break_off, a_second_run_after_a_break_is_a_full_run) {
    quor_run r;
    r.pc.set_cursor_shape(pc::cursor_block);
    // Typed ahead, so all of it is in the buffer when the break is read
    // (keys typed while the form runs could come after its flush).
    r.send("Example BBS\r555<ctrl-c>\r\r<break>");  // the Enter still held, a Ctrl-Break on top
    // Two runs one after the other on the same PC, as the reader makes them.
    r.start("/bin/sh", {"-c", "\"$0\"; exec \"$0\"", (r.dir / "quor").string()});
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(1), "BBS Phone Number: 555*Break*");
    EXPECT_EQ(r.row_trimmed(2), "Hit any key to return to system");
    r.send("\r");

    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_text(0).substr(0, 10), "BBS Name: ");
    EXPECT_EQ(r.row_trimmed(1), "") << "the second run's screen";
    EXPECT_FALSE(r.pc.break_flag());
    r.answer(example_answers);
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(16), "Writing to file.....Done!");
    r.type(" ");
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.pc.get_cursor_shape(), pc::cursor_block) << "each run gave back the shape it found";
    auto rows = rows_of(r.read_file("QUORVEL.APP"));
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows[4].substr(0, 27), "    BBS Name: [Example BBS]");
}

TEST(application_file, the_tab_to_column_45) {
    struct tab_case {
        const char *name;
        std::string bbs_name;
        int blanks;   // before "BBS Number: [" on the same row
        bool broken;  // the right part stands alone on the next row instead
    };
    const tab_case cases[] = {
        {"an empty answer", "", 28, false},
        {"a left part of 44", std::string(28, 'a'), 0, false},
        {"a left part of 45", std::string(29, 'a'), 0, true},
        {"a left part of 255", std::string(239, 'a'), 0, true},
        {"256 printing bytes count as column 0", std::string(240, 'a'), 44, false},
        {"257 printing bytes count as column 1", std::string(241, 'a'), 43, false},
        {"box-drawing bytes count one column each", std::string(28, '\xC4'), 0, false},
        {"control bytes count no column", "\x1A" + std::string(27, 'a') + "\x01", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.begin();
        r.type(c.bbs_name);
        r.answer({"", "555"});
        r.answer({"", "", "", "", "", "", "", "", "", "", "n", "x"});
        ASSERT_EQ(r.wait_exit(), 0);
        auto rows = bbs_name_rows(r);
        ASSERT_FALSE(rows.empty());
        std::string left = "    BBS Name: [" + c.bbs_name + "]";
        if (c.broken) {
            EXPECT_EQ(rows[0], left);
            EXPECT_EQ(rows[1], std::string(44, ' ') + "BBS Number: [555]");
        } else {
            EXPECT_EQ(rows[0], left + std::string(size_t(c.blanks), ' ') + "BBS Number: [555]");
        }
    }
}

TEST(redirected_input, answers_come_line_by_line) {
    const std::string input = std::string("Springfield, ST\r\n")  // rejected like a typed line
                              + "  \"Springfield, ST\"  \r\n" + "555-0100\n"
                              + std::string(300, 's') + "\r\n"  // kept to the longest line the editor allows
                              + "\n\n\n\n\n\n\n\n\n" + "N\r\n";
    struct redirected_case {
        const char *name;
        std::string tail;  // after the answers: the byte the final wait reads, or none
    };
    const redirected_case cases[] = {{"a key byte for the final wait", "x"}, {"the input ends at the final wait", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.begin(false);
        r.send_stdin(input + c.tail);
        r.close_stdin();
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.row_trimmed(0), "BBS Name:") << "the answer is not shown";
        EXPECT_EQ(r.row_trimmed(1), "");
        EXPECT_EQ(r.row_trimmed(2), "Redo from start");
        EXPECT_EQ(r.row_trimmed(3), "BBS Name:");
        EXPECT_EQ(r.row_trimmed(4), "BBS Phone Number:");
        EXPECT_EQ(r.row_trimmed(16), "Can you call Long Distance? (Y/N)");
        EXPECT_EQ(r.row_trimmed(19), "Writing to file.....Done!");
        auto rows = rows_of(r.read_file("QUORVEL.APP"));
        ASSERT_EQ(rows.size(), 22u);
        EXPECT_EQ(rows[4], "    BBS Name: [Springfield, ST]" + std::string(13, ' ') + "BBS Number: [555-0100]");
        EXPECT_EQ(rows[5], "    BBS Speed: [" + std::string(255, 's') + "]" + std::string(28, ' ') + "BBS Hours: []");
        EXPECT_EQ(rows[12], "    City    : []" + std::string(28, ' ') + "Cannot call Long Distance");
    }
}

TEST(redirected_input, ending_early_is_reported) {
    quor_run r;
    r.write_file("QUORVEL.APP", "old content");
    r.begin(false);
    r.send_stdin("a\nb\nc\n");
    r.close_stdin();
    EXPECT_EQ(r.wait_exit(), 0) << "no key prompt: standard input is not the console";
    EXPECT_EQ(r.row_trimmed(3), "BBS Hours:");
    EXPECT_EQ(r.row_trimmed(4), "Input past end of file in module QUOR     at address 0001:0001");
    EXPECT_EQ(r.row_trimmed(5), "");
    EXPECT_EQ(r.read_file("QUORVEL.APP"), "");
}

// Sets or clears the immutable flag of a file; false where the file system
// has none.
bool set_immutable(const fs::path &path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// A small tmpfs at dir/name; a reason to skip when it cannot be mounted.
std::string mount_tmpfs(quor_run &r, const std::string &name, unsigned long flags) {
    fs::path at = r.dir / name;
    fs::create_directory(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", flags, "size=4k") != 0) return "cannot mount a tmpfs here (needs root)";
    r.cleanups.push_back([at] { umount2(at.c_str(), MNT_DETACH); });
    return "";
}

struct fault_case {
    const char *name;
    std::function<std::string(quor_run &)> prepare;  // starts quor; a reason to skip, or ""
    bool while_writing;  // after the questions, rather than at the start
    const char *report;
    const char *held;  // what the program must not hold open afterwards
    const char *file;  // a file whose content is then known, and that content
    const char *content;
};

const fault_case fault_cases[] = {
    {"a read-only file",
     [](quor_run &r) -> std::string {
         fs::path file = r.dir / "QUORVEL.APP";
         r.write_file("QUORVEL.APP", "old");
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         if (geteuid() == 0) {
             // Permission bits do not stop root; an immutable file does.
             if (!set_immutable(file, true)) return "running as root on a file system without immutable files";
             r.cleanups.push_back([file] { set_immutable(file, false); });
         }
         r.begin();
         return "";
     },
     false, "Path/File access error in module QUOR     at address 0002:0002", "QUORVEL.APP", "QUORVEL.APP", "old"},
    {"a directory named QUORVEL.APP",
     [](quor_run &r) -> std::string {
         fs::create_directory(r.dir / "QUORVEL.APP");
         r.begin();
         return "";
     },
     false, "Path/File access error in module QUOR     at address 0002:0002", "QUORVEL.APP", nullptr, nullptr},
    {"a working directory that no longer exists",
     [](quor_run &r) -> std::string {
         r.begin_after("mkdir gone && cd gone && rmdir ../gone");
         return "";
     },
     false, "Path not found in module QUOR     at address 0002:0001", "QUORVEL.APP", nullptr, nullptr},
    {"a read-only medium",
     [](quor_run &r) -> std::string {
         if (auto skip = mount_tmpfs(r, "ro", MS_RDONLY); !skip.empty()) return skip;
         r.begin_after("cd ro");
         return "";
     },
     false, "Permission denied in module QUOR     at address 0002:0003", "QUORVEL.APP", nullptr, nullptr},
    // Anything but a plain file could block the form or swallow the application.
    {"a device named QUORVEL.APP",
     [](quor_run &r) -> std::string {
         fs::create_symlink("/dev/full", r.dir / "QUORVEL.APP");
         r.begin();
         return "";
     },
     false, "Device unavailable in module QUOR     at address 0002:0002", "/dev/full", nullptr, nullptr},
    {"a FIFO named QUORVEL.APP",
     [](quor_run &r) -> std::string {
         if (mkfifo((r.dir / "QUORVEL.APP").c_str(), 0666) != 0) return "cannot make a FIFO here";
         r.begin();
         return "";
     },
     false, "Device unavailable in module QUOR     at address 0002:0002", "QUORVEL.APP", nullptr, nullptr},
    {"a FIFO with a reader",
     [](quor_run &r) -> std::string {
         fs::path fifo = r.dir / "QUORVEL.APP";
         if (mkfifo(fifo.c_str(), 0666) != 0) return "cannot make a FIFO here";
         int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         r.cleanups.push_back([reader] { close(reader); });
         r.begin();
         return "";
     },
     false, "Device unavailable in module QUOR     at address 0002:0002", "QUORVEL.APP", nullptr, nullptr},
    // In a shared sticky directory, another user's link to the operator's file.
    {"a link planted by another user",
     [](quor_run &r) -> std::string {
         if (geteuid() != 0) return "planting another user's link needs root";
         r.write_file("operator.txt", "mine");
         fs::path shared = r.dir / "shared";
         fs::create_directory(shared);
         chmod(shared.c_str(), 01777);
         fs::create_symlink(r.dir / "operator.txt", shared / "QUORVEL.APP");
         if (lchown((shared / "QUORVEL.APP").c_str(), 65534, 65534) != 0) return "cannot give the link away";
         r.begin_after("cd shared");
         return "";
     },
     false, "Path/File access error in module QUOR     at address 0002:0002", "operator.txt", "operator.txt", "mine"},
    {"a full disk",
     [](quor_run &r) -> std::string {
         if (auto skip = mount_tmpfs(r, "disk", 0); !skip.empty()) return skip;
         std::ofstream filler(r.dir / "disk" / "filler", std::ios::binary);
         std::string block(1024, 'F');
         for (int i = 0; i < 64 && filler.write(block.data(), std::streamsize(block.size())); ++i) filler.flush();
         r.begin_after("cd disk");
         return "";
     },
     true, "Disk full in module QUOR     at address 0002:0006", "QUORVEL.APP", "disk/QUORVEL.APP", ""},
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

class faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(faults, are_reported_and_the_file_closed) {
    const fault_case &c = GetParam();
    quor_run r;
    // Something already on the screen, the cursor after it.
    r.pc.write_cell(5, 0, {'Z', 0x07});
    r.pc.write_cell(5, 1, {'>', 0x07});
    r.pc.set_cursor(5, 2);
    if (auto skip = c.prepare(r); !skip.empty()) GTEST_SKIP() << skip;
    if (c.while_writing) r.answer(example_answers);
    ASSERT_TRUE(r.wait_idle());
    int row = 6;
    if (c.while_writing) {
        EXPECT_EQ(r.row_trimmed(16), "Writing to file....") << "the fault came after the second dot";
        row = 17;
    } else {
        EXPECT_EQ(r.row_trimmed(5), "Z>") << "the screen is kept";
        EXPECT_EQ(r.screen_text().find("BBS Name"), std::string::npos) << "no question before the file is open";
    }
    EXPECT_EQ(r.row_trimmed(row), c.report);
    EXPECT_EQ(r.row_trimmed(row + 1), "Hit any key to return to system");
    ASSERT_TRUE(quor_holds(r.dir, "zephrin-pc (deleted)")) << "the check finds the program by its PC";
    EXPECT_FALSE(quor_holds(r.dir, c.held));
    r.type(" ");
    EXPECT_EQ(r.wait_exit(), 0);
    if (c.file) {
        EXPECT_EQ(r.read_file(c.file), c.content);
    }
}

// Answers of 255 characters make a file of 4,133 bytes: the first 4,096 fill
// the small disk, and the last part, written before "Done!", finds no room.
TEST(application_file, a_disk_full_at_the_last_part_is_reported_in_place_of_done) {
    quor_run r;
    if (auto skip = mount_tmpfs(r, "disk", 0); !skip.empty()) GTEST_SKIP() << skip;
    r.begin_after("cd disk");
    std::vector<std::string> answers(12, std::string(255, 'A'));
    answers.push_back("y");
    r.answer(answers);
    ASSERT_TRUE(r.wait_idle());
    std::string screen = r.screen_text();
    EXPECT_NE(screen.find("Writing to file.....\nDisk full in module QUOR     at address 0002:0006\nHit any key to return to system"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Done!"), std::string::npos) << screen;
    EXPECT_EQ(r.read_file("disk/QUORVEL.APP").size(), 4096u);
    EXPECT_FALSE(quor_holds(r.dir, "QUORVEL.APP"));
    r.type(" ");
    EXPECT_EQ(r.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(form, faults, ::testing::ValuesIn(fault_cases), [](const auto &param_info) {
    std::string name = param_info.param.name;
    for (auto &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
