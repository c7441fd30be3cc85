// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_editor.h"

#include <algorithm>
#include <cstring>

#include "screen.h"

namespace form {

namespace {

enum class edit_action : uint8_t {
    bell,  // any key the editor has no use for
    silent,
    type,
    backspace,
    del,
    left,
    right,
    word_left,
    word_right,
    home,
    end,
    delete_to_end,
    erase,
    tab,
    insert_toggle,
    function_key_line,
    nothing,
    enter,
    break_off,
};

// Whether an action switches insert mode off before it acts: the cursor
// moves, Ctrl+End, Esc / Ctrl+U, Ctrl+J and Enter do; typing, Backspace, Del,
// Tab, Ins and Ctrl+T keep the mode.
constexpr bool ends_insert(edit_action a) {
    switch (a) {
    case edit_action::left:
    case edit_action::right:
    case edit_action::word_left:
    case edit_action::word_right:
    case edit_action::home:
    case edit_action::end:
    case edit_action::delete_to_end:
    case edit_action::erase:
    case edit_action::nothing:
    case edit_action::enter:
        return true;
    default:
        return false;
    }
}

using A = edit_action;

// Keys that deliver a control character, by the character.
constexpr edit_action control_keys[32] = {
    A::bell,               // 0x00 (never looked up: character 0 is an extended key)
    A::type,               // 0x01 Ctrl+A, shown as its glyph
    A::word_left,          // 0x02 Ctrl+B
    A::break_off,          // 0x03 Ctrl+C
    A::type,               // 0x04 Ctrl+D
    A::delete_to_end,      // 0x05 Ctrl+E
    A::word_right,         // 0x06 Ctrl+F
    A::bell,               // 0x07 Ctrl+G
    A::backspace,          // 0x08 Backspace, Ctrl+H
    A::tab,                // 0x09 Tab, Ctrl+I
    A::nothing,            // 0x0A Ctrl+J, Ctrl+Enter
    A::home,               // 0x0B Ctrl+K
    A::bell,               // 0x0C Ctrl+L
    A::enter,              // 0x0D Enter, Ctrl+M
    A::end,                // 0x0E Ctrl+N
    A::type,               // 0x0F Ctrl+O
    A::type,               // 0x10 Ctrl+P
    A::type,               // 0x11 Ctrl+Q
    A::insert_toggle,      // 0x12 Ctrl+R
    A::type,               // 0x13 Ctrl+S
    A::function_key_line,  // 0x14 Ctrl+T
    A::erase,              // 0x15 Ctrl+U
    A::type,               // 0x16 Ctrl+V
    A::type,               // 0x17 Ctrl+W
    A::type,               // 0x18 Ctrl+X
    A::type,               // 0x19 Ctrl+Y
    A::type,               // 0x1A Ctrl+Z
    A::erase,              // 0x1B Esc
    A::right,              // 0x1C Ctrl+Backslash
    A::left,               // 0x1D Ctrl+]
    A::bell,               // 0x1E Ctrl+^
    A::bell,               // 0x1F Ctrl+_
};

// Extended keys (character 0), by scan code. Only the plain function keys
// are silent; their Shift, Ctrl and Alt forms ring like any other key.
struct extended_key {
    uint8_t scan;
    edit_action action;
};
constexpr extended_key extended_keys[] = {
    {0x4B, A::left},          {0x4D, A::right},      {0x73, A::word_left},     // Left, Right, Ctrl+Left
    {0x74, A::word_right},    {0x47, A::home},       {0x4F, A::end},           // Ctrl+Right, Home, End
    {0x75, A::delete_to_end}, {0x52, A::insert_toggle}, {0x53, A::del},        // Ctrl+End, Ins, Del
    {0x3B, A::silent},        {0x3C, A::silent},     {0x3D, A::silent},        // F1..F3
    {0x3E, A::silent},        {0x3F, A::silent},     {0x40, A::silent},        // F4..F6
    {0x41, A::silent},        {0x42, A::silent},     {0x43, A::silent},        // F7..F9
    {0x44, A::silent},        {0x85, A::silent},     {0x86, A::silent},        // F10..F12
};

edit_action action_of(uint16_t key) {
    if (key == pc::key_break) return A::break_off;
    uint8_t ch = pc::key_char(key);
    if (ch == 0) {
        for (const auto &k : extended_keys)
            if (k.scan == pc::key_scan(key)) return k.action;
        return A::bell;
    }
    if (ch < 0x20) return control_keys[ch];
    return A::type;
}

constexpr int tab_width = 8;

bool is_word_byte(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void bell() { screen.pc->bell(); }

// Scrolls the area until the cell of line position i is on the screen.
void keep_on_screen(line_editor &ed, int i) {
    int below = ed.row_of(i) - (scroll_rows - 1);
    if (below <= 0) return;
    screen.pc->scroll_up(0, 0, scroll_rows - 1, screen_columns - 1, below, text_attribute());
    ed.start_row -= below;
}

// Draws the line, blanking what a shorter line left behind.
void redraw(line_editor &ed) {
    keep_on_screen(ed, ed.length);  // the cell after the last byte too: the cursor may stand there
    int n = std::max(ed.shown, ed.length);
    pc::cell cells[max_line_length];
    uint8_t attr = text_attribute();
    for (int i = 0; i < n; ++i) cells[i] = {i < ed.length ? ed.line[i] : uint8_t(' '), attr};
    if (n > 0) screen.pc->write_cells(ed.row_of(0), ed.column_of(0), cells, n);
    ed.shown = ed.length;
}

// One character typed in the editor's mode; false (and the bell) when the
// line would grow beyond its limit.
bool type_byte(line_editor &ed, uint8_t ch) {
    if (ed.insert || ed.cursor == ed.length) {
        if (ed.length == max_line_length) {
            bell();
            return false;
        }
        std::memmove(ed.line + ed.cursor + 1, ed.line + ed.cursor, size_t(ed.length - ed.cursor));
        ++ed.length;
    }
    ed.line[ed.cursor++] = ch;
    return true;
}

void delete_at(line_editor &ed, int i) {
    std::memmove(ed.line + i, ed.line + i + 1, size_t(ed.length - i - 1));
    --ed.length;
}

}  // namespace

void editor_begin(line_editor &ed) {
    take_screen();
    if (screen.column >= screen_columns) line_end();
    ed = {};
    ed.start_row = screen.row;
    ed.start_column = screen.column;
}

void editor_show_cursor(const line_editor &ed) {
    screen.pc->set_cursor(ed.row_of(ed.cursor), ed.column_of(ed.cursor));
    screen.pc->set_cursor_shape(ed.insert ? insert_cursor : overwrite_cursor);
}

edit_result editor_key(line_editor &ed, uint16_t key) {
    edit_action action = action_of(key);
    if (ends_insert(action)) ed.insert = false;
    switch (action) {
    case A::bell:
        bell();
        return edit_result::editing;
    case A::silent:
    case A::nothing:
        return edit_result::editing;
    case A::type:
        type_byte(ed, pc::key_char(key));
        break;
    case A::backspace:
        if (ed.cursor > 0)
            delete_at(ed, --ed.cursor);
        else if (ed.length > 0)
            delete_at(ed, 0);
        break;
    case A::del:
        if (ed.cursor < ed.length) delete_at(ed, ed.cursor);
        break;
    case A::left:
        if (ed.cursor > 0) --ed.cursor;
        break;
    case A::right:
        if (ed.cursor < ed.length)
            ++ed.cursor;
        else
            type_byte(ed, ' ');
        break;
    case A::word_left:
        while (ed.cursor > 0 && !is_word_byte(ed.line[ed.cursor - 1])) --ed.cursor;
        while (ed.cursor > 0 && is_word_byte(ed.line[ed.cursor - 1])) --ed.cursor;
        break;
    case A::word_right:
        while (ed.cursor < ed.length && is_word_byte(ed.line[ed.cursor])) ++ed.cursor;
        while (ed.cursor < ed.length && !is_word_byte(ed.line[ed.cursor])) ++ed.cursor;
        break;
    case A::home:
        ed.cursor = 0;
        break;
    case A::end:
        ed.cursor = ed.length;
        break;
    case A::delete_to_end:
        ed.length = ed.cursor;
        break;
    case A::erase:
        ed.length = ed.cursor = 0;
        break;
    case A::tab:
        do {
            if (!type_byte(ed, ' ')) break;
        } while (ed.cursor % tab_width != 0);
        break;
    case A::insert_toggle:
        ed.insert = !ed.insert;
        return edit_result::editing;
    case A::function_key_line:
        set_function_key_line(!screen.function_key_line);
        return edit_result::editing;
    case A::enter:
        return edit_result::entered;
    case A::break_off:
        return edit_result::broken;
    }
    redraw(ed);
    return edit_result::editing;
}

std::optional<std::string> parse_answer(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
    if (i < line.size() && line[i] == '"') {
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return std::string(line.substr(i + 1));
        for (size_t j = close + 1; j < line.size(); ++j)
            if (line[j] != ' ') return std::nullopt;
        return std::string(line.substr(i + 1, close - i - 1));
    }
    size_t comma = line.find(',', i);
    if (comma != std::string_view::npos) return std::nullopt;
    size_t end = line.size();
    while (end > i && line[end - 1] == ' ') --end;
    return std::string(line.substr(i, end - i));
}

}  // namespace form
