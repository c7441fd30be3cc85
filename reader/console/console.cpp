// SPDX-License-Identifier: GPL-3.0-or-later
// Text console, keyboard, video and the program's end, over the PC's BIOS-like
// services.
#include "console.h"

#include "pc.h"

uint8_t text_attr;
console_area console_window;
uint8_t pending_scan;

namespace {

pc::machine *the_pc;  // set by console_start, for the whole run

pc::machine &screen() { return *the_pc; }

// Output moves a cursor of its own through the window and hands it to the PC
// once the text is on the screen, as the BIOS cursor is moved once per write.
struct output_cursor {
    int row, col;
};

void line_feed(output_cursor &at) {
    if (at.row < console_window.bottom)
        ++at.row;
    else
        screen().scroll_up(console_window.top, console_window.left, console_window.bottom, console_window.right, 1,
                           text_attr);
}

void ring_bell(output_cursor &) { screen().bell(); }

void back_space(output_cursor &at) {
    if (at.col > console_window.left) --at.col;  // nothing is erased
}

void carriage_return(output_cursor &at) { at.col = console_window.left; }

// The control characters that act instead of showing their glyph; every
// other code, 0 to 255, is shown.
struct control_rule {
    uint8_t code;
    void (*act)(output_cursor &);
};
constexpr control_rule control_rules[] = {
    {7, ring_bell},
    {8, back_space},
    {10, line_feed},
    {13, carriage_return},
};

void put_char(output_cursor &at, uint8_t ch) {
    for (const auto &rule : control_rules)
        if (rule.code == ch) {
            rule.act(at);
            return;
        }
    screen().write_cell(at.row, at.col, {ch, text_attr});
    if (++at.col > console_window.right) {
        at.col = console_window.left;
        line_feed(at);
    }
}

void put_text(std::string_view text) {
    output_cursor at{};
    screen().cursor(at.row, at.col);  // wherever a child or a mode switch left it
    for (char c : text) put_char(at, uint8_t(c));
    screen().set_cursor(at.row, at.col);
}

constexpr std::string_view break_echo = "^C\r\n";

[[noreturn]] void end_with(uint8_t code) { pc::exit_program(code); }

// Run at the end of every key read and text write and by exit_program.
void break_check() {
    if (!screen().take_break()) return;
    screen().flush_keys();
    if (pc::is_text_mode(screen().mode())) {
        put_text(break_echo);
    } else {
        // In the graphics mode the video BIOS draws the glyphs itself, in the
        // foreground colour of the text attribute.
        for (char c : break_echo) screen().teletype(uint8_t(c), uint8_t(text_attr & 0x0F));
    }
    end_with(255);
}

}  // namespace

// The program's variables are static, so they are all zero here already.
void console_start() {
    the_pc = &pc::current();
    if (!pc::is_text_mode(screen().mode())) screen().set_mode(pc::mode_text_co80);
    console_window = {0, 0, pc::text_columns - 1, pc::text_rows - 1};
    int row = 0, col = 0;
    screen().cursor(row, col);
    text_attr = screen().read_cell(row, col).attr & 0x7F;
    screen().take_break();  // the watch starts now; an older Ctrl-Break is not ours
}

uint8_t read_key() {
    uint8_t result;
    if (pending_scan != 0) {
        result = pending_scan;
        pending_scan = 0;
    } else {
        uint16_t word = screen().read_key();
        result = pc::key_char(word);
        if (result == 0) {
            pending_scan = pc::key_scan(word);
            if (pending_scan == 0) result = 3;  // the key word of Ctrl-Break
        }
    }
    break_check();
    return result;
}

uint8_t upcase_char(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? uint8_t(ch - 0x20) : ch; }

void text_colour(uint8_t colour) {
    uint8_t foreground = (colour & 0xF0) != 0 ? uint8_t((colour & 0x0F) | 0x80) : colour;
    text_attr = uint8_t((text_attr & 0x70) | foreground);
}

void clear_window() {
    screen().scroll_up(console_window.top, console_window.left, console_window.bottom, console_window.right, 0,
                       text_attr);
    screen().set_cursor(console_window.top, console_window.left);
}

void write_text(std::string_view text) {
    put_text(text);
    break_check();
}

void write_text(uint8_t ch) {
    char c = char(ch);
    write_text(std::string_view(&c, 1));
}

void end_line() { write_text("\r\n"); }

void set_video_mode(uint8_t mode) { screen().set_mode(mode); }

void set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    screen().set_dac(index, {red, green, blue});
}

void store_pixel(uint16_t offset, uint8_t value) { screen().store_pixel(offset, value); }

void exit_program(uint8_t code) {
    break_check();  // the screen is complete; a Ctrl-Break still ends with 255
    end_with(code);
}
