// SPDX-License-Identifier: GPL-3.0-or-later
// What the text host says for a settled screen: rows as they are read out,
// and the transcript of a sequence of settled screens built here by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text/transcript.h"

namespace {

using pc::text::field;
using pc::text::transcript;

// Writes a whole row: columns past the end of the text become blanks, and text past the last
// column is dropped. The bytes are code page 437, one to a cell, with attribute 07 throughout.
void put_row(pc::cell (&row)[pc::text_columns], std::string_view cp437) {
    for (int c = 0; c < pc::text_columns; ++c) row[c] = {c < int(cp437.size()) ? uint8_t(cp437[size_t(c)]) : uint8_t(' '), 0x07};
}

// A text screen: rows by number, the cursor (hidden when `row` < 0).
struct screen {
    // Rows not listed stay blank. Where a number is listed twice the later text replaces the whole
    // row.
    std::vector<std::pair<int, std::string>> rows;
    int cursor_row = -1, cursor_col = 0;
};

pc::snapshot make(const screen &s) {
    pc::snapshot snap;
    // Blank every row first, so that a row the test doesn't name holds spaces. The row numbers
    // below index the snapshot unchecked and must lie within the screen.
    for (auto &row : snap.text) put_row(row, "");
    for (const auto &[r, text] : s.rows) put_row(snap.text[r], text);
    snap.shape = s.cursor_row < 0 ? pc::cursor_hidden : pc::cursor_underline;
    // The -1 that hides the cursor must not reach the cast, where it would turn into row 255.
    snap.cursor_row = uint8_t(std::max(s.cursor_row, 0));
    snap.cursor_col = uint8_t(s.cursor_col);
    return snap;
}

std::string read_row(std::string_view cp437) {
    pc::cell row[pc::text_columns];
    put_row(row, cp437);
    return pc::text::row_text(row);
}

// A table row: what goes in and what is said of it.
struct text_case {
    const char *name;
    // A std::string and not a pointer, so that a case can carry a NUL byte inside its text.
    std::string in;
    std::string said;
};

TEST(text_rows, as_they_are_read_out) {
    // Some literals are split because a hex escape takes every hex digit after it: "\x9C5" would
    // be one escape, "\x9C" "5" is the pound sign and a 5. The NUL case gives its length, 6, since
    // the NUL would otherwise end the string after "ab".
    const text_case cases[] = {
        {"frame_line_alone_says_nothing", "\xC9\xCD\xCD\xCD\xCD\xBB", ""},
        {"frame_sides_left_out", "\xBA A  Editorial \xBA", "A  Editorial"},
        {"frame_between_words_keeps_them_apart", "left\xB3right", "left right"},
        {"frame_between_blanks_adds_none", "left \xB3 right", "left  right"},
        {"shading_behind_text", "\xB0\xB1\xB2Zephrin\xDB\xDC\xDF", "Zephrin"},
        {"block_logo_says_nothing", "  \xDB\xDB\xDF\xDF\xDB  \xDB\xDC\xDC", ""},
        {"letters_of_the_code_page_as_unicode", "Caf\x82 \x9C" "5", "Café £5"},
        {"a_lone_middle_dot_is_left_out", "Issue 1 \xFA December", "Issue 1  December"},
        {"a_lone_bullet_is_left_out", "\xFE  Our buyer's guide", "Our buyer's guide"},
        {"smileys_suits_and_pointers_are_left_out", "\x01 \x03 \x10 hello \x0E\x0D", "hello"},
        {"arrows_name_keys_and_stay", "PgUp PgDn \x18\x19 Home", "PgUp PgDn ↑↓ Home"},
        {"a_glyph_inside_a_word_stays", "\x01hi", "☺hi"},
        {"leader_dots_are_left_out", "A  Editorial .......... From the desk", "A  Editorial  From the desk"},
        {"an_ellipsis_at_a_word_stays", "Wait... and see . .", "Wait... and see . ."},
        {"letter_spaced_word_is_the_word", "  M  O  N  T  H  L  Y  ", "MONTHLY"},
        {"letter_spaced_words_keep_their_gaps", "t h e   d i s k", "the  disk"},
        {"two_letters_stay_apart", "a b  Editorial", "a b  Editorial"},
        {"uneven_letters_stay_apart", "x y  z", "x y  z"},
        {"single_letters_far_apart_stay_apart", "A    B    C    D", "A  B  C  D"},
        {"nul_and_ff_are_blanks", std::string("ab\0cd\xFF", 6) + "ef", "ab cd ef"},
        {"leading_and_trailing_blanks_dropped", "   Your choice:   ", "Your choice:"},
        {"a_wide_gap_is_two_blanks", "Name      Number  Baud", "Name  Number  Baud"},
        {"frame_in_a_gap", "a   \xB3   b", "a  b"},
    };
    for (const auto &c : cases) EXPECT_EQ(read_row(c.in), c.said) << c.name;
}

TEST(text_rows, fields_stand_apart_at_two_blanks_or_a_frame) {
    pc::cell row[pc::text_columns];
    put_row(row, " view.com  \xB3 Lines 1-24 of 120  \xB3 Top      PgUp PgDn");
    std::vector<field> want{{1, "view.com"}, {13, "Lines 1-24 of 120"}, {34, "Top"}, {43, "PgUp PgDn"}};
    // Each field has the column it starts in: the first frame stands in column 11 and a blank in
    // 12, so "Lines" starts in 13. The single blank in "PgUp PgDn" doesn't part it.
    EXPECT_EQ(pc::text::row_fields(row), want);
}

TEST(text_picture_line, from_the_issue_or_the_default) {
    const std::string fallback(pc::text::default_picture_line);
    // The bytes C0 AF are an overlong form and so not valid UTF-8, which makes the line code page
    // 437: two characters, └ and ». C2 9B is valid UTF-8, but for the control U+009B, so it is
    // dropped and the "31m" after it stays as plain text.
    const text_case cases[] = {
        {"first_line_only", "A city at night.\r\nThe second line.\n", "A city at night."},
        {"utf8_kept", "Caf\xC3\xA9 at dusk", "Café at dusk"},
        {"not_utf8_is_code_page_437", "Caf\x82 at dusk", "Café at dusk"},
        {"overlong_utf8_is_code_page_437", "a\xC0\xAF", "a└»"},
        {"escape_sequences_lose_their_escape", "\x1B[2J\x1B]0;title\x07red", "[2J]0;titlered"},
        {"c1_controls_left_out", "a\xC2\x9B" "31mb", "a31mb"},
        {"byte_order_mark_left_out", "\xEF\xBB\xBFSunset", "Sunset"},
        {"blanks_and_tabs_folded", "  a\t\t b  ", "a b"},
        {"empty_file", "", fallback},
        {"only_blanks", " \t \r\n", fallback},
        {"empty_first_line", "\nA picture.", fallback},
    };
    for (const auto &c : cases) EXPECT_EQ(pc::text::picture_line(c.in, fallback), c.said) << c.name;
}

// A sequence of settled screens and what each one says.
struct step {
    const char *what;
    pc::snapshot snap;
    std::string said;
};

// One transcript goes through all the steps, so what a step says depends on the screens before it.
// Moving or removing a step changes what the later ones should say, and one failure can bring on
// others.
void walk(std::vector<step> steps) {
    transcript t("A picture.");
    for (const auto &s : steps) EXPECT_EQ(t.settle(s.snap), s.said) << s.what;
}

TEST(text_transcript, the_cursor_row_last_and_left_open_for_the_typing) {
    transcript t;
    // The cursor is on row 5, so that row comes after the footer although it stands above it. It
    // gets no line end, and the blank after the colon is held back.
    EXPECT_EQ(t.settle(make({{{0, "Title"}, {5, "Name: "}, {10, "Footer"}}, 5, 6})), "Title\nFooter\nName:");
    // Finishing closes the open row with a line end. The second call finds no row open and adds
    // nothing.
    EXPECT_EQ(t.finish(), "\n");
    EXPECT_EQ(t.finish(), "");
}

TEST(text_transcript, typing_at_the_prompt_echoes_what_was_added) {
    const screen base{{{0, "Title"}, {5, "Name: "}}, 5, 6};
    // Appends the answer to the "Name: " row, which is rows[1] in the list. Without a column given
    // the cursor goes right behind the answer: 6 for the prompt plus the answer's length.
    auto with = [&](std::string answer, int row = 5, int col = -1) {
        screen s = base;
        s.rows[1].second += answer;
        s.cursor_row = row;
        s.cursor_col = col < 0 ? 6 + int(answer.size()) : col;
        return make(s);
    };
    // A trailing blank is said only once something follows it: the first letter gives " J", and
    // "Jon " gives nothing until the S brings " S". Text that got shorter can't be taken back, so
    // the row is said anew on its own line. After that "Jo" to "John" is again only "hn".
    walk({
        {"prompt", make(base), "Title\nName:"},
        {"a letter", with("J"), " J"},
        {"typed ahead", with("Jon"), "on"},
        {"only the cursor moved", with("Jon", 5, 7), ""},
        {"a blank: nothing to read yet", with("Jon "), ""},
        {"after the blank", with("Jon S"), " S"},
        {"backspace: the row again", with("Jon "), "\nName: Jon"},
        {"backspace", with("Jo"), "\nName: Jo"},
        {"corrected", with("John"), "hn"},
        {"nothing changed", with("John"), ""},
    });
}

TEST(text_transcript, a_change_elsewhere_ends_the_open_row_first) {
    // What was added to the open row comes first, then its line end, then the new rows. So "
    // Columbus" still completes "City:" although the cursor is already on the next question.
    walk({
        {"question", make({{{3, "City: "}}, 3, 6}), "City:"},
        // Typed ahead, Enter and the next question at once.
        {"next question", make({{{3, "City: Columbus"}, {4, "State: "}}, 4, 7}), " Columbus\nState:"},
        {"rejected", make({{{3, "City: Columbus"}, {4, "State: Ohio"}, {5, "Two letters!"}, {6, "State: "}}, 6, 7}),
         " Ohio\nTwo letters!\nState:"},
    });
}

TEST(text_transcript, the_prompt_is_said_again_after_a_change_elsewhere) {
    // When "Quit?" is cleared no text is new, yet "Choice:" is said again because the line left
    // open was the other prompt. In the last step "Hint" has closed the open line, so the prompt
    // row comes whole and not just as the added "c".
    walk({
        {"menu", make({{{0, "Menu"}, {21, "Choice:"}}, 21, 8}), "Menu\nChoice:"},
        {"question", make({{{0, "Menu"}, {21, "Choice:"}, {22, "Quit? "}}, 22, 6}), "\nQuit?"},
        {"answered no: the menu again", make({{{0, "Menu"}, {21, "Choice:"}}, 21, 8}), "\nChoice:"},
        {"a row above the open prompt", make({{{0, "Menu"}, {5, "New!"}, {21, "Choice:"}}, 21, 8}), "\nNew!\nChoice:"},
        {"a row elsewhere cleared: the prompt stays open", make({{{0, "Menu"}, {21, "Choice:"}}, 21, 8}), ""},
        {"typing goes on after it", make({{{0, "Menu"}, {21, "Choice: b"}}, 21, 9}), " b"},
        {"typed while a row above came", make({{{0, "Menu"}, {5, "Hint"}, {21, "Choice: bc"}}, 21, 10}),
         "\nHint\nChoice: bc"},
    });
}

TEST(text_transcript, a_scrolled_screen_says_only_the_rows_that_came_in) {
    screen before, after;
    for (int r = 0; r < pc::text_rows; ++r) {
        before.rows.push_back({r, "line " + std::to_string(r)});
        after.rows.push_back({r, "line " + std::to_string(r + 2)});
    }
    std::string all;
    for (int r = 0; r < pc::text_rows; ++r) all += "line " + std::to_string(r) + "\n";
    // The snapshots don't differ in scrolled_lines, so the shift has to be found from the rows
    // themselves. The cursor is hidden, so every row said ends its line.
    walk({{"first screen", make(before), all}, {"two lines on", make(after), "line 25\nline 26\n"}});
}

// The form's last question asked again and again at the screen's bottom:
// every warning the scroll brings in is said, although the row it lands on
// read the same before.
TEST(text_transcript, every_row_a_scroll_brings_in_is_said) {
    const std::string question = "Can you call Long Distance? (Y/N)";
    const std::string warning = "You must answer with either 'Y' or 'N' only!";
    // Rows 0-22 as a scroll left them; the warning and the question again below.
    auto asked = [&](int n, std::string answer) {
        screen s;
        for (int r = 0; r < pc::text_rows; ++r) {
            int line = n + r;  // the form's output line on this row
            // With an odd n, row 23 falls on an even line and shows the warning, and row 22 shows
            // the question with its "x", just as the answered row looks once it has moved up by
            // two. Calls must keep n odd.
            s.rows.push_back({r, line % 2 ? question + "x" : warning});  // the warning on row 23
        }
        s.rows.back() = {pc::text_rows - 1, question + answer};
        s.cursor_row = pc::text_rows - 1;
        s.cursor_col = int(question.size() + answer.size());
        pc::snapshot snap = make(s);
        // The only thing that differs between asked(n - 2, "") and asked(n, ""), since a step of
        // two leaves every row's text alike.
        snap.scrolled_lines = uint32_t(n);
        return snap;
    };
    transcript t;
    t.settle(asked(11, ""));
    // A rejection: the answer's line end and the warning scroll the screen by
    // two, and the rows read exactly as before.
    for (int n = 13; n < 21; n += 2) {
        // The answer is typed before the scroll, so n is still the old count and only the added
        // "x" is said.
        EXPECT_EQ(t.settle(asked(n - 2, "x")), "x");
        EXPECT_EQ(t.settle(asked(n, "")), "\n" + warning + "\n" + question) << n;
    }

    // Without the PC's count of the scroll, the rows that moved show it.
    transcript guessing;
    screen before{{{0, "a"}, {1, "b"}, {2, "c"}, {3, warning}, {4, "Q?"}}, 4, 2};
    // All moved up by one: the old warning is now on row 2, and the one on row 3 is new although
    // that row read the same before. It is said once, and the prompt again after it.
    screen after{{{0, "b"}, {1, "c"}, {2, warning}, {3, warning}, {4, "Q?"}}, 4, 2};
    guessing.settle(make(before));
    EXPECT_EQ(guessing.settle(make(after)), "\n" + warning + "\nQ?");
}

TEST(text_transcript, a_screen_heard_before_is_said_by_its_first_line_and_prompt) {
    pc::snapshot menu = make({{{0, "The Network presents"}, {2, "A  Editorial"}, {3, "B  Guide"}, {20, "Choice:"}}, 20, 8});
    pc::snapshot article = make({{{0, "Editorial"}, {1, "Every magazine"}, {2, "has to start"}, {24, "Lines 1-24"}}});
    transcript t;
    EXPECT_EQ(t.settle(menu), "The Network presents\nA  Editorial\nB  Guide\nChoice:");
    // The leading line end closes the menu's open "Choice:". The article has no cursor, so its
    // last row is closed as well and the menu after it starts without one.
    EXPECT_EQ(t.settle(article), "\nEditorial\nEvery magazine\nhas to start\nLines 1-24\n");
    EXPECT_EQ(t.settle(menu), "The Network presents\nChoice:");
    // Asked for, the screen comes whole.
    EXPECT_EQ(t.say_again(menu), "\nThe Network presents\nA  Editorial\nB  Guide\nChoice:");
    EXPECT_EQ(t.settle(article), "\nEditorial\n");  // a page heard before: no prompt, its first line
    pc::snapshot picture = make({});
    picture.mode = pc::mode_graphics_256;
    // Makes the picture the last screen said. Its line end closes the article's text, so saying it
    // again needs no line end in front.
    t.settle(picture);
    EXPECT_EQ(t.say_again(picture), "Title picture. Press any key.\n");
}

TEST(text_transcript, a_viewers_bar_says_only_its_parts_that_changed) {
    auto page = [](std::string text, std::string where, std::string part) {
        std::string bar = " a.txt  \xB3 " + where + "  \xB3 " + part;
        // Padding to a fixed width keeps the key help in column 60 whatever the length of the
        // parts before it. Those must stay shorter than 60, or resize would cut them.
        bar.resize(60, ' ');  // the key help stands at the right
        return make({{{0, text}, {24, bar + "PgUp PgDn  Esc"}}});
    };
    // On the second page two of the bar's five fields differ, the line range and the "96%", and
    // only they are said. "Find:" shares no field with the old bar, so it comes whole, while the
    // unchanged "three" above it stays unsaid.
    walk({
        {"first page", page("one", "Lines 1-24 of 50", "Top"),
         "one\na.txt  Lines 1-24 of 50  Top  PgUp PgDn  Esc\n"},
        {"next page", page("two", "Lines 25-48 of 50", "96%"), "two\nLines 25-48 of 50  96%\n"},
        {"same bar", page("three", "Lines 25-48 of 50", "96%"), "three\n"},
        // Where most of the bar is new it is said whole.
        {"another bar", make({{{0, "three"}, {24, " Find: "}}}), "Find:\n"},
    });
}

TEST(text_transcript, the_picture_once_then_the_text_screen_whole) {
    pc::snapshot picture = make({});
    picture.mode = pc::mode_graphics_256;
    pc::snapshot menu = make({{{0, "Menu"}, {3, "Choice:"}}, 3, 8});
    // A picture that stays is said once, but coming back after a text screen it is said again,
    // after a line end for the prompt left open.
    walk({
        {"picture", picture, "A picture.\n"},
        {"still the picture", picture, ""},
        {"menu", menu, "Menu\nChoice:"},
        {"picture again", picture, "\nA picture.\n"},
        {"menu again, said whole", menu, "Menu\nChoice:"},
    });
}

TEST(text_transcript, bells_ring_once_each_a_few_at_most) {
    pc::snapshot s = make({{{0, "Menu"}}});
    transcript t;
    // bell_seq is a running count and the difference to the last screen is what rings: 5 to 7
    // gives two bells. The jump from 7 to 100 would be 93 and is held to 8.
    s.bell_seq = 5;
    EXPECT_EQ(t.settle(s), "Menu\n");  // bells from before the first screen are not rung
    s.bell_seq = 7;
    EXPECT_EQ(t.settle(s), "\a\a");
    s.bell_seq = 100;
    EXPECT_EQ(t.settle(s), std::string(8, '\a'));
}

}  // namespace
