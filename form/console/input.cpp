// SPDX-License-Identifier: GPL-3.0-or-later
// Reading answers and keys: from the PC's keyboard through the line editor, or
// line by line from standard input when that is not the console.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"
#include "end.h"
#include "line_editor.h"
#include "screen.h"

namespace form {

namespace {

constexpr std::string_view redo_message = "Redo from start";
constexpr error_place redirected_input_place{console_segment, 0x0001};

// How often a wait for redirected input looks whether the program was asked
// to end (the signal may have gone to another thread of the process).
constexpr int input_check_ms = 250;

// One byte of standard input; false at its end (or when it fails). A program
// asked to end by a signal ends in order instead.
bool read_input_byte(uint8_t &b) {
    for (;;) {
        if (pc::end_requested()) end_program();
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&p, 1, input_check_ms);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        ssize_t n = read(STDIN_FILENO, &b, 1);
        if (n == 1) return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
    }
}

// One line of redirected input without its CR LF or LF; bytes past the
// longest line the editor allows are dropped. Ends the program when the input
// ends before the line begins.
std::string read_input_line() {
    std::string line;
    uint8_t b;
    bool any = false;
    while (read_input_byte(b)) {
        any = true;
        if (b == '\n') break;
        if (line.size() < size_t(max_line_length) + 1) line += char(b);  // one more, for a CR before the LF
    }
    if (!any) runtime_error(error_input_past_end, redirected_input_place);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > size_t(max_line_length)) line.resize(size_t(max_line_length));
    return line;
}

// The line editor on the PC's keyboard, until Enter.
std::string edit_line() {
    line_editor ed;
    editor_begin(ed);
    for (;;) {
        editor_show_cursor(ed);
        uint16_t key = next_key();
        screen.pc->set_cursor_shape(pc::cursor_hidden);
        switch (editor_key(ed, key)) {
        case edit_result::editing:
            break;
        case edit_result::entered:
            // The cursor passes over the rest of the line; output goes on
            // below the row where it then stands.
            screen.row = ed.row_of(ed.length);
            line_end();
            show_position();
            return ed.text();
        case edit_result::broken:
            if (key == pc::key_break) screen.pc->take_break();
            screen.row = ed.row_of(ed.length);
            screen.column = ed.column_of(ed.length);
            end_after_break();
        }
    }
}

}  // namespace

std::string input_line(std::string_view prompt) {
    for (;;) {
        print_text(prompt);
        std::string line;
        if (screen.input_is_console) {
            line = edit_line();
        } else {
            line = read_input_line();
            line_end();
            show_position();
        }
        if (auto answer = parse_answer(line)) return *answer;
        line_end();
        print_line(redo_message);
    }
}

std::string poll_key() {
    if (!screen.input_is_console) {
        uint8_t b;
        if (!read_input_byte(b)) end_program();
        return std::string(1, char(b));
    }
    for (;;) {
        auto key = screen.pc->poll_key();
        if (!key) return {};
        if (*key == pc::key_break) {
            screen.pc->take_break();  // the form has dealt with it: nobody else ends for it
            continue;
        }
        uint8_t ch = pc::key_char(*key);
        if (ch != 0) return std::string(1, char(ch));
        return std::string{'\0', char(pc::key_scan(*key))};
    }
}

void wait_for_key() {
    if (screen.input_is_console && !screen.pc->wait_key_or_end()) end_program();
}

}  // namespace form
