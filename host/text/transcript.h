// SPDX-License-Identifier: GPL-3.0-or-later
// What the text host says: each settled screen turned into plain UTF-8 lines
// of what changed since the last one, for a screen reader or a braille display.
//
// A row is said as its text: code page 437 as Unicode, runs of box-drawing,
// shading and block characters left out, leading and trailing blanks dropped
// and a gap of more than two blanks made two. Rows that
// changed are said top to bottom, the cursor's row last; that row is left
// open (no line end) so that what is typed there follows it on the same line,
// as at a teletype's prompt. Characters added at the end of the open row are
// written on their own; any other change to it says the row again in full on
// a new line (a dumb terminal cannot move back over a deleted character). A
// screen that scrolled says only the rows that came in, all of them. A whole
// screen heard before, unchanged (a menu returned to), is said by its first
// line and its prompt. Ornaments standing alone (bullets, dots, leaders) are
// left out, and a word spelled out letter by letter is said as the word. A
// viewer's status or
// title bar (the top or bottom row while the cursor is hidden) that mostly
// stayed says only its parts that changed: the position, not the key help.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc.h"

namespace pc::text {

// Code page 437 bytes that draw frames, shading and blocks: no text.
bool is_decoration(uint8_t ch);

// One row as it is read out (UTF-8).
std::string row_text(const cell (&row)[text_columns]);

// The parts of a row that stand apart: text between decoration runs or runs
// of two or more blanks, each with the column it starts in.
struct field {
    int col = 0;
    std::string text;
    bool operator==(const field &) const = default;
};
std::vector<field> row_fields(const cell (&row)[text_columns]);

// The line said for the title picture: the first line of the issue's
// title.txt (UTF-8, or code page 437 where it is not valid UTF-8), control
// characters left out; `fallback` where nothing is left.
std::string picture_line(std::string_view file_bytes, std::string_view fallback);
constexpr std::string_view default_picture_line = "Title picture. Press any key.";

class transcript {
public:
    explicit transcript(std::string picture = std::string(default_picture_line)) : picture_(std::move(picture)) {}

    // What to write for the settled screen `s`.
    std::string settle(const snapshot &s);
    // What to write when the person asks for the screen `s` again: all of it.
    std::string say_again(const snapshot &s);
    // What to write at the end: the open row's line end.
    std::string finish();

private:
    std::string picture_;
    std::array<std::string, text_rows> heard_{};  // each row as last said or seen
    std::array<std::vector<field>, 2> heard_bars_{};  // the top and bottom rows' fields
    bool in_picture_ = false;
    int open_row_ = -1;  // the row left open at the end of the last output
    bool bells_known_ = false;
    uint32_t bells_seen_ = 0;
    bool scrolls_known_ = false;
    uint32_t scrolled_seen_ = 0;
    static constexpr size_t screens_kept = 16;
    std::vector<std::array<std::string, text_rows>> screens_;  // whole screens heard, the latest first
    bool full_ = false;  // saying a screen again in full
};

}  // namespace pc::text
