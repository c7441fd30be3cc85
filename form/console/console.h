// SPDX-License-Identifier: GPL-3.0-or-later
// The form's console: a text screen with a scrolling area on the PC, the line
// editor that reads each answer, a key poll, upper-casing, and the three ways
// the program ends (normal end, run-time error report, break at a question).
// It knows nothing of the form's questions or of the application file.
//
// Texts are byte strings of code page 437; no byte is translated on its way to
// the screen or into an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc.h"

namespace form {

// Takes over the console of this program's PC unchanged: no mode set, the
// screen kept, output starting where the cursor stands.
void console_start();
// The same on a given PC with the two console flags given, for running parts
// of the console inside another program (tests, the fuzz target).
void console_start_on(pc::machine &m, bool input_is_console, bool output_is_console);

// Screen output.
void clear_screen();
void set_text_color(int foreground);  // 0..15, 16..31 blinking
void print_text(std::string_view text);
void print_line(std::string_view text);

// Keyboard.
std::string input_line(std::string_view prompt);
// The first waiting key ("" if none): one byte, or 0 and the scan code.
std::string poll_key();
// Blocks until the keyboard holds a key, using no CPU; returns at once when
// standard input is not the console (poll_key then reads from it).
void wait_for_key();
std::string upper_case(std::string_view text);

// The end.
using end_handler = void (*)();
void register_end_handler(end_handler handler);
[[noreturn]] void end_program();

// Where a failure happened, shown as "SSSS:OOOO" in the report: the segment
// names the unit that failed, the offset the operation in it.
struct error_place {
    uint16_t segment = 0;
    uint16_t offset = 0;
};
constexpr uint16_t console_segment = 0x0001;
constexpr uint16_t output_file_segment = 0x0002;

// Shows the run-time error report for `code` and ends the program.
[[noreturn]] void runtime_error(int code, error_place where);
// A failure before the form could run (too little memory): the message
// between two line ends, no location, no key prompt.
[[noreturn]] void startup_failure(std::string_view message);

// The run-time error codes that the form can meet.
constexpr int error_device_fault = 25;
constexpr int error_device_io = 57;
constexpr int error_disk_full = 61;
constexpr int error_input_past_end = 62;
constexpr int error_too_many_files = 67;
constexpr int error_device_unavailable = 68;
constexpr int error_permission_denied = 70;
constexpr int error_disk_not_ready = 71;
constexpr int error_disk_media = 72;
constexpr int error_path_file_access = 75;
constexpr int error_path_not_found = 76;

// The message shown for a code ("Unprintable error" for a code without one).
std::string_view error_message(int code);

}  // namespace form
