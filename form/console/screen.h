// SPDX-License-Identifier: GPL-3.0-or-later
// The console's screen state, shared by the parts of the console.
#pragma once

#include <cstdint>

#include "pc.h"

namespace form {

constexpr int screen_columns = pc::text_columns;
constexpr int scroll_rows = pc::text_rows - 1;    // rows 0..23 scroll
constexpr int function_key_row = pc::text_rows - 1;  // row 24, outside the scrolling area

// The editor's cursor shapes: a thin line at the bottom of the cell while
// typing over, the lower half of the cell while inserting.
constexpr pc::cursor_shape overwrite_cursor{0x0E, 0x0F};
constexpr pc::cursor_shape insert_cursor = pc::cursor_half_block;

struct screen_state {
    pc::machine *pc = nullptr;
    // The output position, 0-based. Column 80 is the pending wrap after a
    // byte went into the last column: the next byte first ends the line.
    int row = 0;
    int column = 0;
    int foreground = 7;
    int background = 0;
    bool function_key_line = false;
    bool input_is_console = false;
    bool output_is_console = false;
    pc::cursor_shape start_shape{};
    bool cursor_taken = false;  // hidden since the first screen operation
};

extern screen_state screen;

uint8_t text_attribute();
// Hides the cursor at the first screen operation of the run.
void take_screen();
void line_end();
// One byte at the output position, with the pending wrap; no cursor update.
void put_byte(uint8_t ch);
// Moves the PC's cursor to the output position.
void show_position();
void set_function_key_line(bool on);

}  // namespace form
