// SPDX-License-Identifier: GPL-3.0-or-later
// Screen output: the scrolling area of rows 0..23, the pending wrap, the rule
// that moves a text that does not fit to the next row, colours, and the
// function-key line on row 24.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "console.h"
#include "screen.h"

namespace form {

screen_state screen;

namespace {

// The function-key line: ten fields of eight columns, each the key number
// followed by its label; the form gives the keys no labels.
constexpr int function_key_fields = 10;
constexpr int function_key_field_width = 8;

void draw_function_key_line() {
    uint8_t attr = text_attribute();
    pc::cell cells[screen_columns];
    for (auto &c : cells) c = {' ', attr};
    if (screen.function_key_line) {
        for (int k = 1; k <= function_key_fields; ++k) {
            char number[4];
            int n = std::snprintf(number, sizeof number, "%d", k);
            for (int i = 0; i < n; ++i) cells[(k - 1) * function_key_field_width + i].ch = uint8_t(number[i]);
        }
    }
    screen.pc->write_cells(function_key_row, 0, cells, screen_columns);
}

}  // namespace

uint8_t text_attribute() {
    int attr = (screen.background % 8) * 16 + screen.foreground % 16;
    if (screen.foreground >= 16) attr += 128;
    return uint8_t(attr);
}

void console_start_on(pc::machine &m, bool input_is_console, bool output_is_console) {
    screen = {};
    screen.pc = &m;
    int row = 0, column = 0;
    m.cursor(row, column);
    // The last row is outside the scrolling area: output starts a row higher.
    screen.row = std::min(row, scroll_rows - 1);
    screen.column = column;
    screen.input_is_console = input_is_console;
    screen.output_is_console = output_is_console;
    screen.start_shape = m.get_cursor_shape();
}

void console_start() {
    console_start_on(pc::current(), isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1);
    // A hang-up or a termination ends the form in order, its file written.
    pc::take_end_signals();
    // Past a file-size limit a write fails (and is reported) rather than
    // ending the program.
    signal(SIGXFSZ, SIG_IGN);
}

void take_screen() {
    if (screen.cursor_taken) return;
    screen.cursor_taken = true;
    screen.pc->set_cursor_shape(pc::cursor_hidden);
}

void show_position() { screen.pc->set_cursor(screen.row, std::min(screen.column, screen_columns - 1)); }

void line_end() {
    take_screen();
    if (screen.row < scroll_rows - 1)
        ++screen.row;
    else
        screen.pc->scroll_up(0, 0, scroll_rows - 1, screen_columns - 1, 1, text_attribute());
    screen.column = 0;
}

void put_byte(uint8_t ch) {
    if (screen.column >= screen_columns) line_end();
    screen.pc->write_cell(screen.row, screen.column, {ch, text_attribute()});
    ++screen.column;
}

void set_function_key_line(bool on) {
    screen.function_key_line = on;
    draw_function_key_line();
}

void clear_screen() {
    take_screen();
    screen.pc->scroll_up(0, 0, scroll_rows - 1, screen_columns - 1, 0, text_attribute());
    draw_function_key_line();  // blanks the row while the line is off
    screen.row = 0;
    screen.column = 0;
    show_position();
}

void set_text_color(int foreground) { screen.foreground = foreground & 31; }

void print_text(std::string_view text) {
    take_screen();
    // A text that does not fit into the rest of the row starts on the next.
    if (screen.column != 0 && int(text.size()) > screen_columns - screen.column) line_end();
    for (unsigned char c : text) put_byte(c);
    show_position();
}

void print_line(std::string_view text) {
    print_text(text);
    line_end();
    show_position();
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    for (auto &c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace form
