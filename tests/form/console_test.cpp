// SPDX-License-Identifier: GPL-3.0-or-later
// The form console's screen rules and its answer parsing, run in this process
// on a PC of the test's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "line_editor.h"
#include "pc.h"

namespace {

// Calls the form's console functions directly and compares what they return, or the cells, cursor
// and attributes they leave on a PC screen. The parsing and text checks need no screen. The screen
// tests share a fixture that gives each of them its own machine; start_at ties the console to it,
// and the later print and colour calls name no machine, so start_at has to come before them. Rows
// are read back without trailing blanks, which lets expected rows be written short.
std::string row_text(const pc::machine &m, int row) {
    std::string s;
    for (int c = 0; c < pc::text_columns; ++c) s += char(m.read_cell(row, c).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(parse_answer, blanks_quotes_and_commas) {
    struct parse_case {
        std::string line;
        std::optional<std::string> answer;  // nullopt: "Redo from start"
    };
    // Blanks, tabs and line feeds are skipped in front, but only blanks are dropped at the end.
    // Unquoted text with a comma is refused. Text in quotes keeps its inner blanks and commas, may
    // lack the closing quote, and tolerates nothing but blanks after it, which is why a tab there
    // is refused.
    const parse_case cases[] = {
        {"", ""},
        {"     ", ""},
        {"  Springfield  ", "Springfield"},
        {" \t\n x", "x"},
        {"x\t", "x\t"},  // only blanks are trimmed at the end
        {"Springfield, ST", std::nullopt},
        {",", std::nullopt},
        {"a,", std::nullopt},
        {"\"a, b\"", "a, b"},
        {"   \" a, b \"   ", " a, b "},
        {"\"\"", ""},
        {"\"open to the end, of it", "open to the end, of it"},
        {"\"a\" b", std::nullopt},
        {"\"a\",b", std::nullopt},
        {"a \"b\" c", "a \"b\" c"},  // a quote inside the answer is a byte like any other
        {"\"a\"\t", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // An empty answer and no answer are different results: "" is accepted, nullopt asks again.
        EXPECT_EQ(form::parse_answer(c.line), c.answer);
    }
}

TEST(upper_case, only_a_to_z) {
    // The brace is the byte right after 'z', so a range one too long would show here; the bytes
    // above 127 must pass unchanged as well.
    EXPECT_EQ(form::upper_case("yes, No \x82\xE1{}"), "YES, NO \x82\xE1{}");
}

TEST(error_message, a_code_without_a_message) {
    EXPECT_EQ(form::error_message(form::error_disk_full), "Disk full");
    EXPECT_EQ(form::error_message(5), "Unprintable error");
}

class screen_output : public ::testing::Test {
protected:
    pc::machine m = pc::machine::create();
    // The cursor is placed first because output begins where it stands when the console starts.
    void start_at(int row, int col) {
        m.set_cursor(row, col);
        form::console_start_on(m, true, true);
    }
    std::pair<int, int> cursor() const {
        int r, c;
        m.cursor(r, c);
        return {r, c};
    }
};

TEST_F(screen_output, wrap_pending_wrap_and_the_text_that_does_not_fit) {
    struct step {
        bool line;  // print_line rather than print_text
        std::string text;
    };
    struct output_case {
        const char *name;
        int start_col;
        std::vector<step> steps;
        std::vector<std::string> rows;  // rows 0.. afterwards
        std::pair<int, int> cursor;
    };
    const std::string x79(79, 'x'), x80(80, 'x'), x100(100, 'x');
    // Text that does not fit in the rest of a row starts on the next one: at column 79 there is
    // room for "a" but not for "abc". A hundred characters from column 5 leave row 0 empty, fill
    // row 1 and put 20 on row 2; from column 0 no row is skipped. After exactly 80 the cursor
    // stays at column 79 until more comes, and a line end then moves down one row, not two.
    const output_case cases[] = {
        {"79 then 3 go to the next row", 0, {{false, x79}, {false, "abc"}}, {x79, "abc"}, {1, 3}},
        {"79 then 1 fits", 0, {{false, x79}, {false, "a"}}, {x79 + "a"}, {0, 79}},
        {"80 leaves the wrap pending", 0, {{false, x80}}, {x80, ""}, {0, 79}},
        {"pending wrap, then a byte", 0, {{false, x80}, {false, "a"}}, {x80, "a"}, {1, 1}},
        {"pending wrap, then a line end", 0, {{false, x80}, {true, ""}}, {x80, ""}, {1, 0}},
        {"a long text from column 1 wraps", 0, {{false, x100}}, {x80, std::string(20, 'x')}, {1, 20}},
        {"a long text elsewhere starts a row", 5, {{false, x100}}, {"", x80, std::string(20, 'x')}, {2, 20}},
        {"an empty text always fits", 79, {{false, ""}, {false, "b"}}, {std::string(79, ' ') + "b"}, {0, 79}},
        {"print_line ends the row", 0, {{true, "ab"}, {false, "c"}}, {"ab", "c"}, {1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the mode empties the screen, so rows left by the case before cannot spoil this
        // one.
        m.set_mode(pc::mode_text_co80);
        start_at(0, c.start_col);
        for (const auto &s : c.steps) s.line ? form::print_line(s.text) : form::print_text(s.text);
        for (size_t r = 0; r < c.rows.size(); ++r) {
            // The expected row is trimmed as row_text trims the real one; blanks in front of text,
            // such as the 79 before "b", stay.
            std::string want = c.rows[r];
            while (!want.empty() && want.back() == ' ') want.pop_back();
            EXPECT_EQ(row_text(m, int(r)), want) << "row " << r;
        }
        EXPECT_EQ(cursor(), c.cursor);
    }
}

TEST_F(screen_output, a_line_end_on_row_24_scrolls_rows_1_to_24_only) {
    // Each row gets its own letter, A on row 0 to Y on row 24, so a scroll shows as a shift of
    // letters.
    for (int r = 0; r < pc::text_rows; ++r) m.write_cell(r, 0, {uint8_t('A' + r), 0x07});
    m.write_cell(24, 5, {'K', 0x4E});
    // Started on the last row: output begins a row higher.
    start_at(24, 3);
    form::set_text_color(12);
    form::print_text("end");
    EXPECT_EQ(row_text(m, 23), "X  end");
    form::print_line("");
    // One scroll has dropped "A" and moved each row up by one, which takes the printed text from
    // row 23 to row 22.
    EXPECT_EQ(row_text(m, 0), "B");
    EXPECT_EQ(row_text(m, 22), "X  end");
    EXPECT_EQ(m.read_cell(23, 0), (pc::cell{' ', 0x0C}));  // blanked in the current colours
    EXPECT_EQ(row_text(m, 24), "Y    K");                 // never scrolled
    EXPECT_EQ(m.read_cell(24, 5), (pc::cell{'K', 0x4E}));
    EXPECT_EQ(cursor(), std::make_pair(23, 0));
}

TEST_F(screen_output, colours_blink_and_clear_screen) {
    m.write_cell(24, 0, {'K', 0x07});
    start_at(10, 10);
    EXPECT_EQ(m.read_cell(24, 0).ch, 'K') << "nothing is shown before the first output";
    EXPECT_EQ(m.get_cursor_shape(), pc::cursor_underline);
    struct colour_case {
        int foreground;
        uint8_t attr;
    };
    // Colours below 16 are the attribute itself; from 16 on, 16 is taken off and the blink bit
    // 0x80 set: 20 becomes 4 with blink, 0x84.
    const colour_case cases[] = {{7, 0x07}, {3, 0x03}, {11, 0x0B}, {15, 0x0F}, {16, 0x80}, {20, 0x84}, {31, 0x8F}};
    for (const auto &c : cases) {
        form::set_text_color(c.foreground);
        form::clear_screen();
        EXPECT_EQ(m.read_cell(5, 5), (pc::cell{' ', c.attr}));
        // Clearing covers the last row too, although scrolling leaves it alone.
        EXPECT_EQ(m.read_cell(24, 0), (pc::cell{' ', c.attr}));
        form::print_text("A");
        EXPECT_EQ(m.read_cell(0, 0), (pc::cell{'A', c.attr})) << c.foreground;
        EXPECT_EQ(cursor(), std::make_pair(0, 1));
    }
    // The cursor had its underline shape before the first output; the form hides it once it
    // prints.
    EXPECT_EQ(m.get_cursor_shape(), pc::cursor_hidden);
}

}  // namespace
