// SPDX-License-Identifier: GPL-3.0-or-later
// The three ways the program ends, all through one orderly end: the end
// handlers, the key prompt after a failure or a break, the console given back.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "end.h"
#include "screen.h"

namespace form {

namespace {

struct error_text {
    int code;
    std::string_view message;
};
constexpr error_text error_texts[] = {
    {error_device_fault, "Device fault"},
    {error_device_io, "Device I/O error"},
    {error_disk_full, "Disk full"},
    {error_input_past_end, "Input past end of file"},
    {error_too_many_files, "Too many files"},
    {error_device_unavailable, "Device unavailable"},
    {error_permission_denied, "Permission denied"},
    {error_disk_not_ready, "Disk not ready"},
    {error_disk_media, "Disk-media error"},
    {error_path_file_access, "Path/File access error"},
    {error_path_not_found, "Path not found"},
};
constexpr std::string_view unprintable_error = "Unprintable error";
constexpr std::string_view module_name = "QUOR    ";  // padded to 8
constexpr std::string_view break_message = "*Break*";
constexpr std::string_view key_prompt = "Hit any key to return to system";

// A break is an end with a code of its own that has no report.
constexpr int break_code = -1;

constexpr int max_end_handlers = 8;
std::array<end_handler, max_end_handlers> end_handlers{};
int end_handler_count = 0;
int next_end_handler = 0;  // each handler runs once, even when one of them fails
int error_code = 0;

// Takes every key already typed; a Ctrl-Break among them is the form's own.
void drop_typed_keys() {
    while (auto key = screen.pc->poll_key())
        if (*key == pc::key_break) screen.pc->take_break();
}

// A fixed pause before keys are taken again: 200 x 1,000 steps. The step is
// a volatile store, so the compiler can neither drop the loop nor fold it.
void pause_before_key() {
    volatile int steps = 0;
    for (int outer = 0; outer < 200; ++outer)
        for (int inner = 0; inner < 1000; ++inner) steps = steps + 1;
}

[[noreturn]] void give_back_console() {
    if (screen.function_key_line) set_function_key_line(false);
    screen.pc->set_cursor_shape(screen.start_shape);
    show_position();
    pc::exit_program(0);
}

[[noreturn]] void orderly_end() {
    while (next_end_handler < end_handler_count) end_handlers[size_t(next_end_handler++)]();
    // Nobody answers a key prompt after a hang-up or a termination.
    if (error_code != 0 && screen.input_is_console && screen.output_is_console && pc::end_requested() == 0) {
        if (screen.column != 0) line_end();
        print_text(key_prompt);
        pause_before_key();
        drop_typed_keys();
        if (next_key() == pc::key_break) screen.pc->take_break();
        line_end();
    }
    give_back_console();
}

// "SSSS:OOOO"
std::string address_text(error_place where) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", unsigned(where.segment), unsigned(where.offset));
    return text;
}

}  // namespace

std::string_view error_message(int code) {
    for (const auto &e : error_texts)
        if (e.code == code) return e.message;
    return unprintable_error;
}

void register_end_handler(end_handler handler) {
    if (end_handler_count == max_end_handlers) std::abort();  // a fixed list: more is a bug of the program
    end_handlers[size_t(end_handler_count++)] = handler;
}

void end_program() { orderly_end(); }

uint16_t next_key() {
    for (;;) {
        if (auto key = screen.pc->poll_key()) return *key;
        if (!screen.pc->wait_key_or_end()) orderly_end();  // a second time only gives back the console
    }
}

void runtime_error(int code, error_place where) {
    error_code = code;
    line_end();
    print_text(error_message(code));
    print_text(" in ");
    print_text("module ");
    print_text(module_name);
    print_text(" at address ");
    print_text(address_text(where));
    line_end();
    show_position();
    orderly_end();
}

void end_after_break() {
    error_code = break_code;
    drop_typed_keys();
    for (unsigned char c : break_message) put_byte(c);  // directly after the typed text
    show_position();
    orderly_end();
}

void startup_failure(std::string_view message) {
    if (!screen.pc) {
        // No PC to show it on.
        std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
        std::exit(0);
    }
    line_end();
    print_text(message);
    line_end();
    give_back_console();
}

}  // namespace form
