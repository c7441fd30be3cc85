// SPDX-License-Identifier: GPL-3.0-or-later
// The ANSI renderer: bytes in, cells and cursor of a real PC out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ansi_renderer.h"

namespace {

// A run of characters that has to stand on the screen from (row, col) to the right, one byte for
// one cell. Rows and columns count from 0. The run doesn't wrap, so text that goes over two rows
// needs two entries.
struct expect_text {
    int row, col;
    std::string_view text;
    int attr = -1;  // -1: any
};

// Positions here count from 0, while those in the escape sequences count from 1: "\x1b[5;10HX"
// puts the X at (4, 9) and leaves the cursor at (4, 10). The input is a view and owns nothing, so
// it has to point at a literal or at a string that lives as long as the table. A literal with a
// NUL inside needs the sv suffix, since a view made from a plain char pointer ends at the first
// NUL.
struct render_case {
    const char *name;
    std::string_view input;
    int cursor_row, cursor_col;
    std::vector<expect_text> cells;
    int start_row = 0, start_col = 0;
    int bells = 0;
};

using namespace std::string_view_literals;

// This string and the three after it have to stay above the table: its views point into them, and
// objects of one source file are initialized in the order of their definitions.
const std::string eighty_x(80, 'x');
// Seventeen parameters, "1" and then sixteen times ";1". The table expects the X in 0x07, so the
// sequence is dropped whole; had the first parameters been applied, the X would be bold, 0x0F.
const std::string many_params = "\x1b[" + [] {
    std::string p = "1";
    for (int i = 0; i < 16; ++i) p += ";1";
    return p;
}() + "mX";
const std::string wrap_then_crlf = eighty_x + "\r\nY";
// With wrap off the 80th x lands in column 79 and the cursor stays there, so Y replaces that x and
// Z replaces Y. Columns 78 and 79 then read "xZ".
const std::string wrap_off_row = "\x1b[=7l" + eighty_x + "YZ";

// In an attribute, bits 0 to 2 are the ink, bit 3 makes it bright, bits 4 to 6 are the paper and
// bit 7 is blink. ANSI and the PC number red and blue the other way round: 31 is PC colour 4 and
// 44 is PC colour 1, so "1;31;44" gives 0x08 + 0x04 + 0x10 = 0x1C. Since the parameters apply in
// order, "7;31" gives red on white, 0x74, but "31;44;7" black on white, 0x70.
const render_case cases[] = {
    {"plain text", "AB", 0, 2, {{0, 0, "AB", 0x07}}},
    {"start at the cursor", "Hi", 10, 7, {{10, 5, "Hi"}}, 10, 5},
    // Column 80: the cursor is on the next row at once, so a CR LF after a
    // full row leaves a blank row, as with ANSI.SYS.
    {"full row moves on", eighty_x, 1, 0, {{0, 79, "x"}}},
    {"full row then CR LF", wrap_then_crlf, 2, 1, {{1, 0, " "}, {2, 0, "Y"}}},
    {"last cell scrolls", "T\x1b[25;80HZ", 24, 0, {{0, 0, " "}, {23, 79, "Z"}}},
    {"line feed keeps the column and scrolls at the bottom", "T\x1b[25;5Hab\n", 24, 6, {{0, 0, " "}, {23, 4, "ab"}}},
    {"carriage return", "abc\rX", 0, 1, {{0, 0, "Xbc"}}},
    {"backspace does not erase, stops at column 1", "abc\b\bX\r\b", 0, 0, {{0, 0, "aXc"}}},
    {"tab to the next multiple of 8 in blanks of the pen", "a\x1b[41m\tb", 0, 9, {{0, 1, " ", 0x47}, {0, 8, "b"}}},
    {"tab at the right edge wraps", "\x1b[1;77H\tb", 1, 1, {{1, 0, "b"}}},
    {"bell rings and draws nothing", "a\x07" "b", 0, 2, {{0, 0, "ab"}}, 0, 0, 1},
    {"other control bytes are glyphs", "\x01\x0c\x1c\x7f"sv, 0, 4, {{0, 0, "\x01\x0c\x1c\x7f"sv}}},
    {"NUL is a glyph", "a\0b"sv, 0, 3, {{0, 0, "a\0b"sv}}},
    {"code page 437 bytes drawn as they are", "\xdb\xb0\xc9", 0, 3, {{0, 0, "\xdb\xb0\xc9"}}},
    {"Ctrl-Z ends the file", "ab\x1aSAUCE00\x1b[2Jcd", 0, 2, {{0, 0, "ab  "}}},

    // SGR, parameters in order.
    {"bold, colours", "\x1b[1;31;44mX", 0, 1, {{0, 0, "X", 0x1C}}},
    {"0 in the middle resets", "\x1b[1;31;0;32mX", 0, 1, {{0, 0, "X", 0x02}}},
    {"bold stays until 0", "\x1b[1mA\x1b[34mB\x1b[0mC", 0, 3, {{0, 0, "A", 0x0F}, {0, 1, "B", 0x09}, {0, 2, "C", 0x07}}},
    {"empty SGR resets", "\x1b[1;33m\x1b[mX", 0, 1, {{0, 0, "X", 0x07}}},
    {"empty parameter is 0", "\x1b[1;;32mX", 0, 1, {{0, 0, "X", 0x02}}},
    {"blink sets bit 7", "\x1b[5;33mX", 0, 1, {{0, 0, "X", 0x86}}},
    {"reverse is black on white", "\x1b[31;44;7mX", 0, 1, {{0, 0, "X", 0x70}}},
    {"colour after reverse", "\x1b[7;31mX", 0, 1, {{0, 0, "X", 0x74}}},
    {"reverse keeps bold and blink", "\x1b[1;5;7mX", 0, 1, {{0, 0, "X", 0xF8}}},
    {"concealed: ink as the paper", "\x1b[1;37;44;8mX", 0, 1, {{0, 0, "X", 0x11}}},
    {"foregrounds in ANSI order", "\x1b[30m0\x1b[31m1\x1b[32m2\x1b[33m3\x1b[34m4\x1b[35m5\x1b[36m6\x1b[37m7", 0, 8,
     {{0, 0, "0", 0x00}, {0, 1, "1", 0x04}, {0, 2, "2", 0x02}, {0, 3, "3", 0x06},
      {0, 4, "4", 0x01}, {0, 5, "5", 0x05}, {0, 6, "6", 0x03}, {0, 7, "7", 0x07}}},
    {"backgrounds in ANSI order", "\x1b[40m0\x1b[41m1\x1b[42m2\x1b[43m3\x1b[44m4\x1b[45m5\x1b[46m6\x1b[47m7", 0, 8,
     {{0, 0, "0", 0x07}, {0, 1, "1", 0x47}, {0, 2, "2", 0x27}, {0, 3, "3", 0x67},
      {0, 4, "4", 0x17}, {0, 5, "5", 0x57}, {0, 6, "6", 0x37}, {0, 7, "7", 0x77}}},
    {"unknown SGR parameters skipped, the rest applied", "\x1b[4;38;32;3mX", 0, 1, {{0, 0, "X", 0x02}}},

    // Cursor moves, clamped at the edges.
    {"CUP", "\x1b[5;10HX", 4, 10, {{4, 9, "X"}}},
    {"CUP defaults to the home", "abc\x1b[HX", 0, 1, {{0, 0, "Xbc"}}},
    {"CUP row only", "\x1b[3HX", 2, 1, {{2, 0, "X"}}},
    {"CUP column only", "\x1b[;5HX", 0, 5, {{0, 4, "X"}}},
    {"CUP of 0 is 1", "\x1b[0;0HX", 0, 1, {{0, 0, "X"}}},
    {"CUP clamped", "\x1b[99;99H", 24, 79, {}},
    {"CUP with a huge number", "\x1b[99999999999999;1H", 24, 0, {}},
    {"HVP", "\x1b[7;2fX", 6, 2, {{6, 1, "X"}}},
    {"up, down, right, left by 1", "\x1b[5;5H\x1b[A\x1b[C\x1b[2B\x1b[D", 5, 4, {}},
    {"a count of 0 moves 1", "\x1b[5;5H\x1b[0A\x1b[0C", 3, 5, {}},
    {"up clamped", "\x1b[3;3H\x1b[10A", 0, 2, {}},
    {"down clamped", "\x1b[3;3H\x1b[30B", 24, 2, {}},
    {"right clamped", "\x1b[3;3H\x1b[100C", 2, 79, {}},
    {"left clamped", "\x1b[3;3H\x1b[100D", 2, 0, {}},
    {"save and restore", "\x1b[3;4H\x1b[s\x1b[10;10HX\x1b[uY", 2, 4, {{2, 3, "Y"}, {9, 9, "X"}}},
    {"restore without a save goes to the start", "\x1b[10;10H\x1b[u", 3, 2, {}, 3, 2},

    // Erasing, in the pen's colours.
    {"screen clear homes the cursor", "\x1b[10;10Habc\x1b[44m\x1b[2J", 0, 0, {{9, 9, "   ", 0x17}, {24, 79, " ", 0x17}}},
    {"erase to the end of the line", "\x1b[2;1Habcdef\x1b[2;3H\x1b[K", 1, 2, {{1, 0, "ab    ", 0x07}}},
    {"erase the start of the line", "abcdef\x1b[1;3H\x1b[1K", 0, 2, {{0, 0, "   def"}}},
    {"erase the whole line", "abcdef\x1b[2K", 0, 6, {{0, 0, "      "}}},
    {"erase below", "abc\r\ndef\x1b[1;2H\x1b[J", 0, 1, {{0, 0, "a  "}, {1, 0, "   "}}},
    {"erase above", "abc\r\ndef\x1b[2;2H\x1b[1J", 1, 1, {{0, 0, "   "}, {1, 0, "  f"}}},

    // Whatever is not understood is dropped whole.
    {"unknown final byte", "a\x1b[5zb", 0, 2, {{0, 0, "ab "}}},
    {"unknown command with parameters", "a\x1b[1;2;3xb", 0, 2, {{0, 0, "ab "}}},
    {"DEC private mode", "a\x1b[?7hb\x1b[?7l", 0, 2, {{0, 0, "ab "}}},
    {"private marker in the middle", "a\x1b[1?5Hb", 0, 2, {{0, 0, "ab "}}},
    {"intermediate byte", "a\x1b[1 qb", 0, 2, {{0, 0, "ab "}}},
    {"sub-parameters", "a\x1b[38:5:1mb", 0, 2, {{0, 0, "ab ", 0x07}}},
    {"too many parameters", many_params, 0, 1, {{0, 0, "X", 0x07}}},
    {"ESC and a byte that starts no sequence: the byte stays", "a\x1bZb\x1b" "7c\x1b\xdb", 0, 6, {{0, 0, "aZb7c\xdb "}}},
    {"lone ESC before a line end", "a\x1b\r\nb", 1, 1, {{0, 0, "a "}, {1, 0, "b"}}},
    {"line end cuts a sequence off", "a\x1b[3\nb", 1, 2, {{0, 0, "a "}, {1, 1, "b"}}},
    {"ESC restarts a sequence", "\x1b[1\x1b[31mX", 0, 1, {{0, 0, "X", 0x04}}},
    {"ESC ESC [", "\x1b\x1b[32mX", 0, 1, {{0, 0, "X", 0x02}}},
    {"glyph byte cuts a sequence off", "\x1b[3\xdbX", 0, 2, {{0, 0, "\xdbX"}}},
    {"Ctrl-Z inside a sequence", "a\x1b[3\x1a" "b", 0, 1, {{0, 0, "a "}}},

    // ANSI.SYS's modes: 7 is line wrap, the others set a video mode.
    {"wrap off: text at the last column overwrites it", wrap_off_row, 0, 79,
     {{0, 78, "xZ"}, {1, 0, " "}}},
    {"wrap on again", "\x1b[=7l\x1b[1;80HAB\x1b[=7hC", 1, 0, {{0, 79, "C"}}},
    {"tab with wrap off stops at the last column", "\x1b[=7l\x1b[1;77H\tb", 0, 79, {{0, 76, "   b"}}},
    {"set mode clears in grey on black and homes; the pen stays", "\x1b[5;5HX\x1b[44m\x1b[=3hY", 0, 1,
     {{4, 4, " ", 0x07}, {0, 0, "Y", 0x17}, {24, 79, " ", 0x07}}},
    {"reset mode of a video mode sets it too", "\x1b[5;5HX\x1b[=1lY", 0, 1, {{4, 4, " "}, {0, 0, "Y"}}},
    {"graphics modes clear the text screen", "\x1b[5;5HX\x1b[=19hY", 0, 1, {{4, 4, " "}, {0, 0, "Y"}}},
    {"a mode number ANSI.SYS does not know", "X\x1b[=9hY\x1b[=20l", 0, 2, {{0, 0, "XY"}}},
};

// Holds nothing of its own; it ties both tests below to the same table, so that each new entry is
// run whole and byte by byte.
class renderer_case : public testing::TestWithParam<render_case> {};

// Feeds the input in one call, then checks the renderer's own idea of the cursor and the machine's
// separately, since the two could drift apart.
TEST_P(renderer_case, draws) {
    const render_case &c = GetParam();
    pc::machine m = pc::machine::create();
    // The bell is a running number in the snapshot. Taking it before the input lets the check at
    // the end count just the rings of this case, whatever number a new machine begins with.
    uint32_t bells = m.take_snapshot().bell_seq;
    // The start position goes to both the machine and the renderer, so that they agree before the
    // first byte.
    m.set_cursor(c.start_row, c.start_col);
    ansi::pc_screen screen(m);
    ansi::renderer r(screen, c.start_row, c.start_col);
    r.feed(c.input);
    int row = -1, col = -1;
    m.cursor(row, col);
    EXPECT_EQ(r.row(), c.cursor_row);
    EXPECT_EQ(r.col(), c.cursor_col);
    EXPECT_EQ(row, c.cursor_row) << "the PC's cursor follows";
    EXPECT_EQ(col, c.cursor_col);
    for (const auto &e : c.cells)
        for (size_t i = 0; i < e.text.size(); ++i) {
            pc::cell got = m.read_cell(e.row, e.col + int(i));
            // The byte goes through uint8_t because char may be signed: 0xDB would otherwise turn
            // negative and never equal the cell. The int makes a failure print numbers and not raw
            // glyphs.
            EXPECT_EQ(int(got.ch), int(uint8_t(e.text[i]))) << "at " << e.row << "," << e.col + int(i);
            if (e.attr >= 0) EXPECT_EQ(int(got.attr), e.attr) << "at " << e.row << "," << e.col + int(i);
        }
    EXPECT_EQ(int(m.take_snapshot().bell_seq - bells), c.bells);
}

// Cuts the input at every possible place, so that each escape sequence is spread over several
// calls of feed. This passes only if the renderer keeps its half-read sequence, pen and modes
// between calls. The other test says whether the result is right; this one says only that both
// ways agree.
TEST_P(renderer_case, same_result_fed_a_byte_at_a_time) {
    const render_case &c = GetParam();
    pc::machine whole = pc::machine::create(), bytes = pc::machine::create();
    ansi::pc_screen whole_screen(whole), bytes_screen(bytes);
    ansi::renderer a(whole_screen, c.start_row, c.start_col), b(bytes_screen, c.start_row, c.start_col);
    a.feed(c.input);
    // The view covers the loop's copy of one byte, which is gone at the next step, so feed has to
    // be done with it when it returns.
    for (char ch : c.input) b.feed(std::string_view(&ch, 1));
    EXPECT_EQ(b.row(), a.row());
    EXPECT_EQ(b.col(), a.col());
    auto sa = whole.take_snapshot(), sb = bytes.take_snapshot();
    // Compares the whole text memory, so a stray write outside the cells that the table lists
    // shows up too.
    EXPECT_EQ(0, std::memcmp(sa.text, sb.text, sizeof sa.text));
}

// GoogleTest takes only letters, digits and underscores in these names, so "CUP of 0 is 1" becomes
// "CUP_of_0_is_1". The results have to be unique: two cases whose names differ just in punctuation
// would clash.
std::string case_name(const testing::TestParamInfo<render_case> &info) {
    std::string n;
    for (const char *p = info.param.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
    return n;
}

// The names come out as table/renderer_case.draws/plain_text, which is the form a test filter
// needs.
INSTANTIATE_TEST_SUITE_P(table, renderer_case, testing::ValuesIn(cases), case_name);

TEST(wide_art, rows_run_on_past_the_edge_unseen_and_wrap_at_their_own_width) {
    pc::machine m = pc::machine::create();
    ansi::pc_screen screen(m);
    ansi::renderer r(screen);
    r.set_width(160);
    // The first 160 letters fill row 0: the a's take columns 0 to 79, and the b's 80 to 159, which
    // the screen doesn't show. So c wraps to (1, 0). The X then goes to column 119, counted from
    // 0, and the real cursor stands at 120.
    r.feed(std::string(80, 'a') + std::string(80, 'b') + "c\x1b[1;120HX");
    EXPECT_EQ(m.read_cell(0, 79).ch, 'a');
    EXPECT_EQ(m.read_cell(1, 0).ch, 'c');
    EXPECT_EQ(m.read_cell(1, 1).ch, ' ');
    EXPECT_EQ(m.read_cell(0, 0).ch, 'a') << "the X at column 120 is off the screen";
    EXPECT_EQ(r.row(), 0);
    EXPECT_EQ(r.col(), 79) << "the cursor shows at the edge";
    int row, col;
    m.cursor(row, col);
    EXPECT_EQ(col, 79);
    r.feed("\x1b[40D!");  // back from column 121 to 81: still off the screen
    EXPECT_EQ(m.read_cell(0, 79).ch, 'a');
    // The ! has moved the cursor to 81, counted from 0, and two to the left is 79, the last column
    // on the screen. Had the renderer counted from the edge where the cursor shows, the ? would
    // land far to the left and the last check would fail.
    r.feed("\x1b[2D?");
    EXPECT_EQ(m.read_cell(0, 79).ch, '?');
}

// Each sequence runs with the cursor out of sight to the right of the b in row 2. Erasing forward
// (K, J) then touches nothing visible in that row, while erasing backward (1K, 1J) takes the b
// with it; only 1J reaches the row of a's above.
TEST(wide_art, erasing_with_the_cursor_past_the_edge_stops_at_the_screens_edge) {
    // The cursor at column 120 of row 2; row 1 full of 'a'. (The sanitizers
    // of the test build catch a write past the row.)
    struct erase_case {
        std::string_view sequence;
        char row_1;  // what stands at (0, 0) afterwards
    };
    for (auto [sequence, row_1] : {erase_case{"\x1b[K", 'a'}, erase_case{"\x1b[1K", 'a'},
                                   erase_case{"\x1b[J", 'a'}, erase_case{"\x1b[1J", ' '}}) {
        // PrintToString writes the escape byte in readable form, so the trace of a failure doesn't
        // send a live sequence to the terminal.
        SCOPED_TRACE(testing::PrintToString(std::string(sequence)));
        const std::string input = std::string(80, 'a') + "\x1b[2;1Hb\x1b[2;120H" + std::string(sequence);
        pc::machine m = pc::machine::create();
        ansi::pc_screen screen(m);
        ansi::renderer on_pc(screen);
        on_pc.set_width(160);
        on_pc.feed(input);
        EXPECT_EQ(m.read_cell(0, 0).ch, row_1);
        EXPECT_EQ(m.read_cell(1, 0).ch, sequence == "\x1b[J" || sequence == "\x1b[K" ? 'b' : ' ');
        // The same input goes through the line buffer too. No result is compared here; the run is
        // for the bounds checks alone.
        ansi::line_buffer lines(100);
        ansi::renderer in_lines(lines);
        in_lines.set_width(160);
        in_lines.feed(input);
    }
}

// ---- the viewers' buffer of lines ----

std::string text_of(const ansi::line &l) {
    std::string s;
    for (auto c : l) s += char(c.ch);
    // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps round to 0, so the
    // result is an empty string. Colours are lost here: a blue blank at the end is cut like a
    // plain one.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Renders the input into a buffer of lines and returns their text. The cursor's final place goes
// to take_document along with the request for the lines. The strings are copies, so they outlive
// the buffer.
std::vector<std::string> render_lines(std::string_view input, size_t max_lines = 10000, bool *full = nullptr) {
    ansi::line_buffer buffer(max_lines);
    ansi::renderer r(buffer);
    r.feed(input);
    if (full) *full = buffer.full();
    std::vector<std::string> out;
    auto doc = buffer.take_document(r.row(), r.col());
    for (size_t i = 0; i < doc.size(); ++i) out.push_back(text_of(doc[i]));
    return out;
}

TEST(line_buffer, keeps_lines_that_scroll_off_and_drops_trailing_blank_ones) {
    std::string in;
    for (int i = 1; i <= 60; ++i) in += "line " + std::to_string(i) + "\r\n";
    in += "\r\n\r\n";
    auto lines = render_lines(in);
    ASSERT_EQ(lines.size(), 60u);
    EXPECT_EQ(lines.front(), "line 1");
    // The 25th line is the last one that fits on the first screen, so this looks at the seam
    // between lines that scrolled off early and those that came after.
    EXPECT_EQ(lines[24], "line 25");
    EXPECT_EQ(lines.back(), "line 60");
}

TEST(line_buffer, last_line_without_a_line_end_and_blank_lines_between) {
    EXPECT_EQ(render_lines("one\r\n\r\nthree"), (std::vector<std::string>{"one", "", "three"}));
    // Empty input gives no lines at all, not one blank line.
    EXPECT_EQ(render_lines(""), std::vector<std::string>{});
}

TEST(line_buffer, a_coloured_blank_line_is_content) {
    ansi::line_buffer buffer;
    ansi::renderer r(buffer);
    // The erase fills row 2 with blanks in 0x17. The pen is reset before the last line end, so the
    // third row stays plain and is dropped, which leaves two lines.
    r.feed("a\r\n\x1b[44m\x1b[K\x1b[0m\r\n");
    auto doc = buffer.take_document(r.row(), r.col());
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_EQ(doc[1][0].attr, 0x17);
}

// Reading a line back has to give all of its cells, with the plain blanks at the end restored. The
// three lines cover the cases: content in the middle, nothing at all, and content in the very last
// cell.
TEST(document_lines, keep_each_line_up_to_its_last_cell_that_is_not_a_plain_blank) {
    ansi::document_lines doc;
    ansi::line a, b;
    a.fill({' ', ansi::default_attr});
    b = a;
    a[0] = {'x', 0x07};
    a[5] = {' ', 0x17};  // a blue blank is content
    doc.push_back(a);
    doc.push_back(b);
    b[79] = {'z', 0x0E};
    doc.push_back(b);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0], a);
    EXPECT_EQ(doc[1][0], (pc::cell{' ', ansi::default_attr}));
    EXPECT_EQ(doc[2], b);
    // The line removed was full to its last cell and the one that follows is short, so leftovers
    // of the old cells would show up in the comparison.
    doc.pop_back();
    EXPECT_EQ(doc.size(), 2u);
    doc.push_back(a);
    EXPECT_EQ(doc.back(), a);
}

// The clear at the very start adds no empty page, since nothing stands on the screen yet. The
// second one keeps the two lines of page one, and as the new text begins in row 3, two blank lines
// come before it.
TEST(line_buffer, a_screen_clear_starts_a_new_page_and_keeps_the_old_one) {
    EXPECT_EQ(render_lines("\x1b[2Jpage one\r\nmore\x1b[2J\x1b[3;1Hpage two"),
              (std::vector<std::string>{"page one", "more", "", "", "page two"}));
}

// The limit keeps the first lines and not the last: of 100 lines, 1 to 10 stay and the rest is
// lost, which full() reports.
TEST(line_buffer, stops_at_its_line_limit) {
    std::string in;
    for (int i = 1; i <= 100; ++i) in += std::to_string(i) + "\r\n";
    bool full = false;
    auto lines = render_lines(in, 10, &full);
    EXPECT_TRUE(full);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines.back(), "10");
}

// ---- art from outside: the examples of Debian's ansilove package ----

const std::filesystem::path ansilove_examples = "/usr/share/doc/ansilove/examples";

// Each example's height in rows as ansilove itself draws it (the height of
// its picture over 16): the art wraps at column 80 on purpose, so rows that
// run over or fall short show in these numbers.
struct example {
    std::string_view file;
    size_t rows;
};
constexpr example examples[] = {
    {"burps/bs-alove.ans", 59},   {"burps/bs-ansilove.ans", 23}, {"cleaner/cl!-al02.ans", 29},
    {"cleaner/cl!-al05.ans", 25}, {"nail/n-silove.ans", 34},
};

// Renders a file as the viewers would and copies its lines out. The cursor checks count for the
// test that calls this. A file that can't be opened reads as empty and gives no lines, which the
// callers' own checks catch.
std::vector<ansi::line> render_file(const std::filesystem::path &path, bool &ended) {
    // Binary, so that the bytes reach the renderer unchanged on every platform.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    ansi::line_buffer buffer;
    ansi::renderer r(buffer);
    r.feed(ss.str());
    ended = r.ended();
    EXPECT_GE(r.row(), 0);
    EXPECT_LT(r.row(), ansi::rows);
    EXPECT_GE(r.col(), 0);
    EXPECT_LT(r.col(), ansi::columns);
    auto doc = buffer.take_document(r.row(), r.col());
    std::vector<ansi::line> lines;
    for (size_t i = 0; i < doc.size(); ++i) lines.push_back(doc[i]);
    return lines;
}

TEST(ansilove_examples, drawn_within_80_columns) {
    if (!std::filesystem::exists(ansilove_examples))
        GTEST_SKIP() << "Debian's ansilove package is not installed (" << ansilove_examples
                     << " is missing); the project's set-up installs it";
    for (const auto &e : examples) {
        SCOPED_TRACE(std::string(e.file));
        bool ended = false;
        auto doc = render_file(ansilove_examples / e.file, ended);
        EXPECT_TRUE(ended) << "the SAUCE record after Ctrl-Z is not drawn";
        EXPECT_EQ(doc.size(), e.rows);
        // ASSERT ends the test at the first escape found; EXPECT would report each cell of a badly
        // drawn picture.
        for (const auto &l : doc)
            for (auto c : l) ASSERT_NE(c.ch, 0x1B) << "an escape drawn as a glyph";
    }
}

TEST(ansilove_examples, text_lands_in_its_columns) {
    if (!std::filesystem::exists(ansilove_examples)) GTEST_SKIP() << "Debian's ansilove package is not installed";
    bool ended = false;
    auto doc = render_file(ansilove_examples / "cleaner/cl!-al02.ans", ended);
    // Looks the row up by its text, so the test doesn't depend on how many rows stand above it.
    auto row = std::find_if(doc.begin(), doc.end(), [](const ansi::line &l) {
        return text_of(l).starts_with("  Just create your own world,");
    });
    // Has to be an ASSERT, as the lines below dereference the iterator.
    ASSERT_NE(row, doc.end());
    EXPECT_EQ(text_of(*row).substr(51, 7), "Cleaner") << "29 columns of text, then 22 to the right";
    EXPECT_EQ((*row)[51].attr, 0x07);
    EXPECT_EQ((*row)[58].attr, 0x08) << "the bracket in dark grey";
}

}  // namespace
