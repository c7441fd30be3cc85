// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor: one line of up to 255 bytes edited on the screen from the
// output position on, continuing on the next rows when it is longer than the
// rest of the row. One key at a time, so that the whole editor can run on any
// PC, a test's or a fuzzer's, without a keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen.h"

namespace form {

constexpr int max_line_length = 255;

struct line_editor {
    uint8_t line[max_line_length]{};
    int length = 0;
    int cursor = 0;  // 0..length
    bool insert = false;
    // The screen cell of line[0]; rows move up when the screen scrolls.
    int start_row = 0;
    int start_column = 0;
    int shown = 0;  // bytes of the line drawn on the screen so far

    std::string text() const { return std::string(reinterpret_cast<const char *>(line), size_t(length)); }
    // The screen cell of position i of the line.
    int row_of(int i) const { return start_row + (start_column + i) / screen_columns; }
    int column_of(int i) const { return (start_column + i) % screen_columns; }
};

enum class edit_result { editing, entered, broken };

// A fresh line at the output position (a pending wrap is ended first).
void editor_begin(line_editor &ed);
// Takes one key word from the keyboard and acts on it.
edit_result editor_key(line_editor &ed, uint16_t key);
// Puts the PC's cursor on the editor's position in the shape of its mode.
void editor_show_cursor(const line_editor &ed);

// The answer parsed from an edited line: leading blanks, tabs and line feeds
// skipped; a quoted answer runs to the closing quote (only blanks may follow),
// any other to the first comma with its trailing blanks removed. nullopt when
// the line must be typed again (a comma, or text after the closing quote).
std::optional<std::string> parse_answer(std::string_view line);

}  // namespace form
