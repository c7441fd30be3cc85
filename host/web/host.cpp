// SPDX-License-Identifier: GPL-3.0-or-later
// The browser's host, compiled to its own instance: the page copies the
// running program's PC into this instance's block whenever the program stops
// to wait, and this draws it with the one pixel renderer, turns the page's key
// events into key words through the one key table, and types them in.
#include <cstring>
#include <string_view>

#include "state.h"
#include "web/imports.h"
#include "keys.h"
#include "line_speed.h"
#include "pc.h"
#include "render.h"
#include "scan_codes.h"

namespace {

pc::machine *the_pc;  // the host's PC: the block the page copies programs' PCs into
pc::snapshot snap;
pc::image frame;
std::vector<uint8_t> rgba;

// A code page 437 byte for a character the page typed, 0 when there is none.
uint8_t cp437_of(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return uint8_t(c);
    for (int b = 0x80; b < 0x100; ++b)
        if (pc::cp437_to_unicode(uint8_t(b)) == c) return uint8_t(b);
    return 0;
}

}  // namespace

extern "C" {

// The host's PC; its block is where the page keeps the PC while no program runs.
EMSCRIPTEN_KEEPALIVE const char *zm_host_start() {
    static std::string name;
    the_pc = &pc::current();
    name = the_pc->name();
    return name.c_str();
}

// Draws the PC's screen at its native size (720 x 400 text, 320 x 200
// picture) into RGBA pixels for the canvas; returns them, with the size in
// zm_host_width/height. `cursor_on` is the cursor's blink phase.
EMSCRIPTEN_KEEPALIVE const uint8_t *zm_host_render(int blink_on, int cursor_on) {
    the_pc->take_snapshot(snap);
    pc::render_options o;
    o.blink_on = blink_on != 0;
    o.draw_cursor = cursor_on != 0;
    pc::render_native(snap, frame, o);
    rgba.resize(size_t(frame.width) * size_t(frame.height) * 4);
    const uint8_t *p = frame.rgb.data();
    for (size_t i = 0, n = size_t(frame.width) * size_t(frame.height); i < n; ++i) {
        rgba[i * 4] = p[i * 3];
        rgba[i * 4 + 1] = p[i * 3 + 1];
        rgba[i * 4 + 2] = p[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    return rgba.data();
}
EMSCRIPTEN_KEEPALIVE int zm_host_width() { return frame.width; }
EMSCRIPTEN_KEEPALIVE int zm_host_height() { return frame.height; }
EMSCRIPTEN_KEEPALIVE uint32_t zm_host_change_seq() { return the_pc->change_seq(); }
EMSCRIPTEN_KEEPALIVE uint32_t zm_host_bell_seq() { return snap.bell_seq; }
// Whether something on the screen blinks or the cursor shows, so the page
// redraws at the blink rates only then.
EMSCRIPTEN_KEEPALIVE int zm_host_blinks() {
    if (!pc::is_text_mode(snap.mode)) return 0;
    int r = snap.shape.hidden() ? 0 : 2;
    if (snap.blink_enabled)
        for (const auto &row : snap.text)
            for (const auto &c : row)
                if (c.attr & 0x80) return r | 1;
    return r;
}

// The key word for a page key event (KeyboardEvent.code, the key's text in
// UTF-32 or 0, the modifiers: 1 Shift, 2 Ctrl, 4 Alt, 8 Caps Lock, 16 Num
// Lock); pc::break_key for Ctrl-Break, pc::no_key when the PC has none.
EMSCRIPTEN_KEEPALIVE int zm_host_key_word(const char *code, uint32_t text, int mods) {
    const pc::pc_key *k = pc::find_key_by_code(code);
    pc::key_modifiers m{(mods & 1) != 0, (mods & 2) != 0, (mods & 4) != 0, (mods & 8) != 0, (mods & 16) != 0};
    if (k && k->name == "pause") return m.ctrl ? pc::break_key : pc::no_key;
    uint16_t word = k ? pc::key_word_for(*k, m) : pc::no_key;
    // A character the layout typed that is not the US key's: the key's own
    // scan code with the character in code page 437, as a keyboard driver
    // for that layout delivered it.
    if (text != 0 && !m.ctrl && !m.alt) {
        uint8_t ch = cp437_of(text);
        if (ch == 0) return word;
        if (word == pc::no_key || pc::key_char(word) != ch) {
            const pc::pc_key *typed = k ? k : text < 0x80 ? pc::find_key_by_char(char(text)) : nullptr;
            return pc::key_word(typed ? pc::key_scan(typed->words.plain) : 0, ch);
        }
    }
    return word;
}

// The key word of a character pasted (code page 437), as typed on its key.
EMSCRIPTEN_KEEPALIVE int zm_host_char_word(uint32_t c) {
    if (c == '\n') return pc::key_for_char('\r');
    uint8_t ch = c == '\t' || c == '\r' ? uint8_t(c) : cp437_of(c);
    if (ch == 0) return pc::no_key;
    return pc::key_for_char(ch);
}

EMSCRIPTEN_KEEPALIVE int zm_host_named_word(const char *name) {
    auto w = pc::key_by_name(name);
    return w ? *w : pc::no_key;
}

// The line speed from the page's menu or its address (`?baud=2400`), as
// the other hosts take --baud: "" when it is good, else the one line that
// says why (and no pacing).
EMSCRIPTEN_KEEPALIVE const char *zm_host_set_line_speed(const char *text) {
    static std::string said;
    auto v = pc::parse_line_speed(text);
    the_pc->set_line_speed(v.value_or(0));
    said = v ? "" : pc::bad_line_speed("baud=" + std::string(text).substr(0, 40));
    return said.c_str();
}
EMSCRIPTEN_KEEPALIVE uint32_t zm_host_line_speed() { return the_pc->line_speed(); }

// Into the buffer if there is room; 0 when full (the page holds it).
EMSCRIPTEN_KEEPALIVE int zm_host_offer(int word) { return the_pc->offer_key(uint16_t(word)) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE void zm_host_break() { the_pc->press_break(); }
EMSCRIPTEN_KEEPALIVE int zm_host_idle() { return the_pc->idle() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE uint32_t zm_host_wait_seq() { return the_pc->wait_seq(); }

// The text screen as code page 437 bytes, row by row, for tests and the page.
EMSCRIPTEN_KEEPALIVE const uint8_t *zm_host_text() {
    static uint8_t text[pc::text_rows * pc::text_columns];
    for (int r = 0; r < pc::text_rows; ++r)
        for (int c = 0; c < pc::text_columns; ++c) text[r * pc::text_columns + c] = the_pc->read_cell(r, c).ch;
    return text;
}
EMSCRIPTEN_KEEPALIVE int zm_host_mode() { return the_pc->mode(); }
EMSCRIPTEN_KEEPALIVE uint32_t zm_host_unicode(int ch) { return pc::cp437_to_unicode(uint8_t(ch)); }

}
