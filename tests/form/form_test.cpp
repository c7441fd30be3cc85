// SPDX-License-Identifier: GPL-3.0-or-later
// quor run as a program on a PC of the test's own: the dialogue, the line
// editor, the application file byte for byte, breaks, redirected input and
// real file-system faults.
// Here: the dialogue and the line editor.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pc.h"

#include "form_test_support.h"

namespace {

using namespace zm_form_test;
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


// UTF-8 to code page 437 for the decoration characters, LF to CR LF.
std::string cp437(std::string_view utf8) {
    struct glyph {
        std::string_view utf8;
        char byte;
    };
    // These characters take two or three bytes in UTF-8 and one in code page 437. No entry is the
    // beginning of another, so their order in the table does not matter.
    constexpr glyph glyphs[] = {{"·", '\xFA'}, {"∙", '\xF9'}, {"─", '\xC4'}, {"═", '\xCD'},
                                {"│", '\xB3'}, {"└", '\xC0'}, {"┌", '\xDA'}};
    std::string out;
    // The header has no step because i moves by a whole glyph or by one plain byte. A character
    // without an entry in the table would go out as its raw UTF-8 bytes, so new decoration in the
    // example needs an entry too.
    for (size_t i = 0; i < utf8.size();) {
        bool found = false;
        // substr stops at the end of the text, so a glyph longer than what is left compares
        // unequal instead of being read past the end.
        for (const auto &g : glyphs)
            if (utf8.substr(i, g.utf8.size()) == g.utf8) {
                out += g.byte;
                i += g.utf8.size();
                found = true;
                break;
            }
        if (found) continue;
        // Only the CR is added here; the LF follows through the plain copy below.
        if (utf8[i] == '\n') out += '\r';
        out += utf8[i++];
    }
    return out;
}

// The shape expected while typing replaces characters. Insert mode has the half block instead.
constexpr pc::cursor_shape overwrite_shape{0x0E, 0x0F};

// The old file's 3000 bytes outnumber the 1093 of the new one, so writing over it without cutting
// it would leave a tail of Z and fail the size check.
TEST(dialogue, the_example_answers_give_the_example_file) {
    quor_run r;
    r.write_file("QUORVEL.APP", std::string(3000, 'Z'));  // an older, longer file
    // Set before the program starts, so that the check after the exit compares with a shape chosen
    // here and not with a default.
    r.pc.set_cursor_shape(pc::cursor_block);
    r.begin();
    ASSERT_TRUE(r.wait_idle());
    // The row is compared untrimmed: the prompt takes columns 0 to 9, its own blank included, and
    // the cursor waits on the empty column 10.
    EXPECT_EQ(r.row_text(0).substr(0, 11), "BBS Name:  ");
    EXPECT_EQ(r.cursor(), std::make_pair(0, 10));
    EXPECT_EQ(r.pc.get_cursor_shape(), overwrite_shape);
    EXPECT_EQ(r.read_file("QUORVEL.APP"), std::string(3000, 'Z')) << "opening does not shorten";

    r.answer(example_answers);
    ASSERT_TRUE(r.wait_idle());
    // The index is the screen row. Row 7 is a heading that takes no answer, so the thirteen
    // questions end on row 13. The empty entries check that rows 15 and 20 stay blank.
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
    // The text comparison is blind to colour, so the first cell of each of the four closing rows
    // is checked for its attribute.
    EXPECT_EQ(r.at(16, 0).attr, 0x07);
    EXPECT_EQ(r.at(17, 0).attr, 0x0B);
    EXPECT_EQ(r.at(18, 0).attr, 0x03);
    EXPECT_EQ(r.at(19, 0).attr, 0x07);
    EXPECT_EQ(r.pc.get_cursor_shape(), pc::cursor_hidden);

    const std::string rows_1_to_16 = cp437(example_rows_utf8);
    // Guards the expected text itself. The same 669 cuts the file further down, so a change to the
    // example rows has to change both numbers.
    ASSERT_EQ(rows_1_to_16.size(), 669u);
    // "Done!" shows when the whole file is written (the old one cut): a kill
    // or a power cut from then on loses nothing.
    std::string written = r.read_file("QUORVEL.APP");
    // Read while the program still waits for its last key: 669 bytes for rows 1 to 16 and 424 for
    // the block behind them.
    EXPECT_EQ(written.size(), 1093u);

    r.type("x");
    EXPECT_EQ(r.wait_exit(), 0);
    std::string file = r.read_file("QUORVEL.APP");
    EXPECT_EQ(file.substr(0, 669), rows_1_to_16);
    EXPECT_EQ(file, written) << "nothing more at the end";
    EXPECT_EQ(file.find('\x1A'), std::string::npos);
    auto rows = rows_of(file);
    // This has to hold before the iterators are used, as begin() + 16 would run past the end of a
    // shorter vector. The six rows left over go to expect_return_block.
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
    // Only a single Y or N, in either case, is accepted. Just the last entry of a case may be
    // valid: an earlier one would end the question, and the entries after it would go to the final
    // wait.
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
        // Twelve empty answers lead to the yes/no question, and they leave the City brackets empty
        // for the file check below.
        r.answer(std::vector<std::string>(12, ""));
        r.answer(c.answers);
        r.type("x");
        ASSERT_EQ(r.wait_exit(), 0);
        // Every rejected answer is followed by the message and the question.
        std::vector<std::string> expect;
        // For {"x", "y"} this gives the question with x, the message and the question with y; with
        // the thanks added below, four rows.
        for (size_t i = 0; i < c.answers.size(); ++i) {
            expect.push_back(rtrim("Can you call Long Distance? (Y/N)" + c.answers[i]));
            if (i + 1 < c.answers.size()) expect.push_back("You must answer with either 'Y' or 'N' only!");
        }
        expect.push_back("Thanks for showing interest in Quorvel!");
        // The screen may have scrolled: find the rows from the bottom.
        int last = 0;
        // There is no break, so the lowest matching row wins.
        for (int i = 0; i < 24; ++i)
            if (r.row_trimmed(i) == "Thanks for showing interest in Quorvel!") last = i;
        // Keeps the first row index below from going negative. For {"x", "y"} the thanks stand on
        // row 16, and rows 13 to 16 are compared.
        ASSERT_GE(last, int(expect.size()) - 1);
        for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(r.row_trimmed(last - int(expect.size()) + 1 + int(i)), expect[i]);
        auto rows = rows_of(r.read_file("QUORVEL.APP"));
        ASSERT_EQ(rows.size(), 22u);
        // Row 13 of the file is rows[12]. The left part takes 16 columns, and 28 blanks lead to
        // column 44, where the right-hand text starts.
        EXPECT_EQ(rows[12], "    City    : []" + std::string(28, ' ') + c.row_13_end);
    }
}


TEST(line_editor, keys_make_the_answer) {
    struct editor_case {
        const char *name;
        std::string keys;    // typed at "BBS Name: "
        // Blanks at the end are lost in the comparison; where a line ends in them, only the cursor
        // index shows that they are there.
        std::string shown;   // the row after the prompt, before Enter
        int cursor;          // index in the line
        // Can differ from the shown line: blanks around the answer and the quotes that enclose it
        // are dropped.
        std::string answer;  // as the file holds it
        int bells;
    };
    // Tab stops lie eight apart in the line, not on the screen: after "ab", Tab goes from index 2
    // to 8 and "c" leaves the cursor at 9, although the prompt has already taken ten columns. When
    // typing over, Tab blanks what it passes: from index 1 of "abcdefghij" it wipes b to h and
    // stops on i. When inserting, it pushes the text along.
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
        // A new run for each case, so that neither insert mode nor an earlier answer carries over.
        quor_run r;
        r.begin();
        ASSERT_TRUE(r.wait_idle());
        // The counter is compared by difference, so bells before the case's own keys do not count.
        uint32_t bells = r.bells();
        r.send(c.keys);
        ASSERT_TRUE(r.wait_idle());
        EXPECT_EQ(r.row_trimmed(0), rtrim("BBS Name: " + c.shown));
        // The prompt is ten columns wide, so index 0 of the line is column 10.
        EXPECT_EQ(r.cursor(), std::make_pair(0, 10 + c.cursor));
        EXPECT_EQ(r.bells() - bells, uint32_t(c.bells));
        // Enter goes separately, after the checks, because it moves the cursor on to the next
        // question.
        r.send("\r");
        // Eleven empty answers for the questions left, y for the yes/no question and x for the
        // final wait.
        r.answer({"", "", "", "", "", "", "", "", "", "", "", "y", "x"});
        ASSERT_EQ(r.wait_exit(), 0);
        auto rows = bbs_name_rows(r);
        ASSERT_FALSE(rows.empty());
        // The text before the answer has 15 characters and the closing bracket adds one, hence 16.
        // The rest of the row, with the BBS number, is left out.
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
    // The steps share one line and build on each other, so their order matters: Left and Esc come
    // while insert mode is on to show that they end it, and Ctrl+T to show that it does not.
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
        // Four pieces of 60 and one of 15 make 255 bytes, the most a line holds.
        r.type(std::string(i < 4 ? 60 : 15, 'a'));
        ASSERT_TRUE(r.wait_idle());
    }
    // Taken once the line is full, so that only the byte too many is counted.
    uint32_t bells = r.bells();
    r.type("b");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.bells() - bells, 1u) << "the 256th byte rings and is not added";
    // The prompt leaves 70 columns on the first row; 70 + 80 + 80 + 25 = 255.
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
    // The prompt takes 18 columns, so 62 of the 100 letters stand on row 4 and 38 on row 5. Row 5
    // has to be wiped as well when the line is cut.
    r.send("<home><ctrl-e>c");
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(4), "BBS Phone Number: c");
    EXPECT_EQ(r.row_trimmed(5), "");
    r.send("\r");
    r.answer({"", "", "", "", "", "", "", "", "", "", "y", "x"});
    ASSERT_EQ(r.wait_exit(), 0);
    // Before the tab come 15 bytes, the 255 of the answer and the bracket, 271 in all. 271 % 256
    // is 15, so 44 - 15 = 29 blanks follow, as if the row were still short.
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
    // Only the refused question is asked again. The plain word answers it, and the quoted text,
    // whose comma is allowed, goes to the phone number.
    r.send("Springfield\r\"Springfield, ST\"\r");
    r.answer({"", "", "", "", "", "", "", "", "", "", "y", "x"});
    ASSERT_EQ(r.wait_exit(), 0);
    auto rows = bbs_name_rows(r);
    ASSERT_FALSE(rows.empty());
    // The left part is 27 characters long, and 17 blanks bring the right-hand text to column 44.
    EXPECT_EQ(rows[0], "    BBS Name: [Springfield]" + std::string(17, ' ') + "BBS Number: [Springfield, ST]");
}

TEST(line_editor, rows_1_to_24_scroll_under_the_function_key_line) {
    quor_run r;
    r.begin();
    // Switches the function-key line on. It holds row 24, which leaves rows 0 to 23 for the
    // dialogue.
    r.send("<ctrl-t>");
    ASSERT_TRUE(r.wait_idle());
    const std::string key_line = "1       2       3       4       5       6       7       8       9       10";
    EXPECT_EQ(r.row_trimmed(24), key_line);
    r.answer(std::vector<std::string>(12, ""));
    r.answer({"a", "b", "c", "d", "n"});  // four rejected: 29 rows in all, so five scrolled away
    ASSERT_TRUE(r.wait_idle());
    // The first twelve questions and the address heading take 13 rows, five tries with four
    // messages 9, and the thanks down to the cursor's row 7, which makes 29. With five scrolled
    // off, the sixth row is on top, and "Writing to file" moves from row 24 to 19.
    EXPECT_EQ(r.row_trimmed(0), "SysOp's Real Name:");
    EXPECT_EQ(r.row_trimmed(19), "Writing to file.....Done!");
    EXPECT_EQ(r.row_trimmed(22), "Press any key to continue . . .");
    EXPECT_EQ(r.row_trimmed(23), "");
    EXPECT_EQ(r.cursor(), std::make_pair(23, 0));
    EXPECT_EQ(r.row_trimmed(24), key_line);
    // At a question this key switches the function-key line; here it has to end the program like
    // the x of the other tests.
    r.send("<ctrl-t>");  // a key like any other at the final wait
    ASSERT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.row_trimmed(24), "") << "the function-key line is switched off at the end";
}

}  // namespace
