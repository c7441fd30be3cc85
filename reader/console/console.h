// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's console and program-launch services: text output, keys, colour,
// the video modes and the graphics screen of the PC, child programs and the
// program's end. Everything goes to the program's PC (pc::current()).
#pragma once

#include <cstdint>
#include <string_view>

// The area in which text output wraps, scrolls and clears, 0-based and
// inclusive; set once at start to the whole text screen.
struct console_area {
    uint8_t left, top, right, bottom;
};

// Console state, program-wide for the whole run. The Ctrl-Break flag is the
// PC's own (set by the keyboard, read and cleared with take_break), so that a
// Ctrl-Break pressed while a child runs is seen here afterwards.
extern uint8_t text_attr;            // given to every character written and every cell cleared
extern console_area console_window;  // where output wraps, scrolls and clears
extern uint8_t pending_scan;         // scan code of an extended key, held for the next read_key
extern uint16_t launch_error;        // 0 = the last child ran, else a DOS error code

void console_start();
// Runs the program file `path` (at most 79 characters, relative to the working
// directory, no search) with `tail` (at most 126 characters) as its one
// argument, none when empty, and waits for it.
void run_program(std::string_view path, std::string_view tail);
uint8_t read_key();
uint8_t upcase_char(uint8_t ch);
void text_colour(uint8_t colour);
void clear_window();
void write_text(std::string_view text);
void write_text(uint8_t ch);
void end_line();
void set_video_mode(uint8_t mode);
void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void store_pixel(uint16_t offset, uint8_t value);
[[noreturn]] void exit_program(uint8_t code);
