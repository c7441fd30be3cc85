/*
 * Turns SDL key presses and text input into PC key words. A press that types no character builds a
 * name such as "ctrl-c" in key_for_press and is looked up in the PC's key table. A plain character
 * key yields nothing there, because its character arrives as UTF-8 in text_keys; if both paths
 * answered for one key, it would be entered twice. Two constant tables tie SDL scancodes to PC
 * scan codes and names, and no state is kept between calls.
 */
#include "keyboard.h"

#include <string>

#include "keys.h"
#include "pc.h"

namespace pc::window {

namespace {

// Every key position the PC keyboard has: its scan code, and the name of the
// key in the PC's key table (a named key, or the US keycap's character).
struct position {
    SDL_Scancode key;
    uint8_t scan;
    std::string_view name;
    bool types_text;  // without Ctrl or Alt its text input brings the character
};

// find() takes the first entry for an SDL key, so each key stands here once. Scan codes may
// repeat: Return and keypad Enter both have 0x1C.
constexpr position positions[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, "esc", false},
    {SDL_SCANCODE_1, 0x02, "1", true},
    {SDL_SCANCODE_2, 0x03, "2", true},
    {SDL_SCANCODE_3, 0x04, "3", true},
    {SDL_SCANCODE_4, 0x05, "4", true},
    {SDL_SCANCODE_5, 0x06, "5", true},
    {SDL_SCANCODE_6, 0x07, "6", true},
    {SDL_SCANCODE_7, 0x08, "7", true},
    {SDL_SCANCODE_8, 0x09, "8", true},
    {SDL_SCANCODE_9, 0x0A, "9", true},
    {SDL_SCANCODE_0, 0x0B, "0", true},
    {SDL_SCANCODE_MINUS, 0x0C, "-", true},
    {SDL_SCANCODE_EQUALS, 0x0D, "=", true},
    {SDL_SCANCODE_BACKSPACE, 0x0E, "backspace", false},
    {SDL_SCANCODE_TAB, 0x0F, "tab", false},
    {SDL_SCANCODE_Q, 0x10, "q", true},
    {SDL_SCANCODE_W, 0x11, "w", true},
    {SDL_SCANCODE_E, 0x12, "e", true},
    {SDL_SCANCODE_R, 0x13, "r", true},
    {SDL_SCANCODE_T, 0x14, "t", true},
    {SDL_SCANCODE_Y, 0x15, "y", true},
    {SDL_SCANCODE_U, 0x16, "u", true},
    {SDL_SCANCODE_I, 0x17, "i", true},
    {SDL_SCANCODE_O, 0x18, "o", true},
    {SDL_SCANCODE_P, 0x19, "p", true},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, "[", true},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, "]", true},
    {SDL_SCANCODE_RETURN, 0x1C, "enter", false},
    {SDL_SCANCODE_A, 0x1E, "a", true},
    {SDL_SCANCODE_S, 0x1F, "s", true},
    {SDL_SCANCODE_D, 0x20, "d", true},
    {SDL_SCANCODE_F, 0x21, "f", true},
    {SDL_SCANCODE_G, 0x22, "g", true},
    {SDL_SCANCODE_H, 0x23, "h", true},
    {SDL_SCANCODE_J, 0x24, "j", true},
    {SDL_SCANCODE_K, 0x25, "k", true},
    {SDL_SCANCODE_L, 0x26, "l", true},
    {SDL_SCANCODE_SEMICOLON, 0x27, ";", true},
    {SDL_SCANCODE_APOSTROPHE, 0x28, "'", true},
    {SDL_SCANCODE_GRAVE, 0x29, "`", true},
    {SDL_SCANCODE_BACKSLASH, 0x2B, "\\", true},
    {SDL_SCANCODE_NONUSHASH, 0x2B, "\\", true},
    {SDL_SCANCODE_Z, 0x2C, "z", true},
    {SDL_SCANCODE_X, 0x2D, "x", true},
    {SDL_SCANCODE_C, 0x2E, "c", true},
    {SDL_SCANCODE_V, 0x2F, "v", true},
    {SDL_SCANCODE_B, 0x30, "b", true},
    {SDL_SCANCODE_N, 0x31, "n", true},
    {SDL_SCANCODE_M, 0x32, "m", true},
    {SDL_SCANCODE_COMMA, 0x33, ",", true},
    {SDL_SCANCODE_PERIOD, 0x34, ".", true},
    {SDL_SCANCODE_SLASH, 0x35, "/", true},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, "*", true},
    {SDL_SCANCODE_SPACE, 0x39, "space", true},
    {SDL_SCANCODE_F1, 0x3B, "f1", false},
    {SDL_SCANCODE_F2, 0x3C, "f2", false},
    {SDL_SCANCODE_F3, 0x3D, "f3", false},
    {SDL_SCANCODE_F4, 0x3E, "f4", false},
    {SDL_SCANCODE_F5, 0x3F, "f5", false},
    {SDL_SCANCODE_F6, 0x40, "f6", false},
    {SDL_SCANCODE_F7, 0x41, "f7", false},
    {SDL_SCANCODE_F8, 0x42, "f8", false},
    {SDL_SCANCODE_F9, 0x43, "f9", false},
    {SDL_SCANCODE_F10, 0x44, "f10", false},
    {SDL_SCANCODE_HOME, 0x47, "home", false},
    {SDL_SCANCODE_UP, 0x48, "up", false},
    {SDL_SCANCODE_PAGEUP, 0x49, "pgup", false},
    {SDL_SCANCODE_KP_MINUS, 0x4A, "-", true},
    {SDL_SCANCODE_LEFT, 0x4B, "left", false},
    {SDL_SCANCODE_RIGHT, 0x4D, "right", false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, "+", true},
    {SDL_SCANCODE_END, 0x4F, "end", false},
    {SDL_SCANCODE_DOWN, 0x50, "down", false},
    {SDL_SCANCODE_PAGEDOWN, 0x51, "pgdn", false},
    {SDL_SCANCODE_INSERT, 0x52, "ins", false},
    {SDL_SCANCODE_DELETE, 0x53, "del", false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, "\\", true},  // the 102nd key, beside left Shift
    {SDL_SCANCODE_F11, 0x85, "f11", false},
    {SDL_SCANCODE_F12, 0x86, "f12", false},
    {SDL_SCANCODE_KP_ENTER, 0x1C, "enter", false},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, "/", true},
};

// The keypad's digits type with Num Lock on; off, they are the cursor keys.
struct keypad_key {
    SDL_Scancode key;
    std::string_view name;  // empty: the middle key, which has no word
};
constexpr keypad_key keypad_keys[] = {
    {SDL_SCANCODE_KP_7, "home"}, {SDL_SCANCODE_KP_8, "up"},    {SDL_SCANCODE_KP_9, "pgup"},
    {SDL_SCANCODE_KP_4, "left"}, {SDL_SCANCODE_KP_5, ""},      {SDL_SCANCODE_KP_6, "right"},
    {SDL_SCANCODE_KP_1, "end"},  {SDL_SCANCODE_KP_2, "down"},  {SDL_SCANCODE_KP_3, "pgdn"},
    {SDL_SCANCODE_KP_0, "ins"},  {SDL_SCANCODE_KP_PERIOD, "del"},
};
// Runs parallel to keypad_keys, so both need the same order and length: the middle key is at index
// 4 in each and gets 0x4C.
constexpr uint8_t keypad_scans[] = {0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};

const position *find(SDL_Scancode key) {
    for (const auto &p : positions)
        if (p.key == key) return &p;
    return nullptr;
}

// A with Ctrl or Alt and a letter key: the letter of the layout, as a PC
// keyboard driver for that layout gives it.
std::string_view letter_of(SDL_Keycode sym, std::string_view fallback, std::string &buf) {
    // SDL's keycode for a Latin letter is its lowercase ASCII code. On a German layout the key at
    // the US Y position gives 'z', so Ctrl with it becomes "ctrl-z". Any other keycode, such as a
    // Cyrillic letter, falls back to the US name.
    if (sym >= 'a' && sym <= 'z') {
        // The returned view points into buf, which must outlive its use.
        buf.assign(1, char(sym));
        return buf;
    }
    return fallback;
}

std::optional<uint16_t> named(std::string_view prefix, std::string_view name) {
    std::string n(prefix);
    n += name;
    return key_by_name(n);
}

}  // namespace

uint8_t pc_scan_code(SDL_Scancode key) {
    if (const position *p = find(key)) return p->scan;
    // Num Lock plays no part here: a keypad key has one scan code whether it types or moves the
    // cursor.
    for (size_t i = 0; i < std::size(keypad_keys); ++i)
        if (keypad_keys[i].key == key) return keypad_scans[i];
    return 0;
}

bool is_character_key(SDL_Scancode key) {
    const position *p = find(key);
    return p && p->types_text;
}

std::optional<uint16_t> key_for_press(SDL_Scancode key, SDL_Keycode sym, uint16_t mods) {
    bool alt = mods & KMOD_ALT, ctrl = mods & KMOD_CTRL, shift = mods & KMOD_SHIFT;
    // Only one prefix is used, Alt before Ctrl before Shift: Ctrl+Alt+F1 is looked up as "alt-f1".
    std::string_view prefix = alt ? "alt-" : ctrl ? "ctrl-" : shift ? "shift-" : "";
    for (size_t i = 0; i < std::size(keypad_keys); ++i)
        if (keypad_keys[i].key == key) {
            // Alt or Ctrl overrides Num Lock: Ctrl with keypad 7 is "ctrl-home" either way.
            if ((mods & KMOD_NUM) && !alt && !ctrl) return std::nullopt;  // a digit: text
            if (keypad_keys[i].name.empty()) return std::nullopt;
            return named(prefix, keypad_keys[i].name);
        }
    const position *p = find(key);
    if (!p) return std::nullopt;
    if (p->types_text) {
        // Shift alone is not enough for a key word, since the text input already brings the
        // shifted character.
        if (!alt && !ctrl) return std::nullopt;
        std::string buf;
        return named(prefix, letter_of(sym, p->name, buf));
    }
    return named(prefix, p->name);
}

void text_keys(std::string_view utf8, uint8_t scan, std::deque<uint16_t> &out) {
    for (size_t i = 0; i < utf8.size();) {
        auto b = uint8_t(utf8[i]);
        int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // The mask keeps the lead byte's payload bits. For C3 A9, len is 2 and the mask 0x1F,
        // which leaves 3; the loop below then makes 3 << 6 | 0x29 = 0xE9.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        // A character cut off at the end is dropped, so its bytes must all come in one call.
        if (i + size_t(len) > utf8.size()) break;
        for (int k = 1; k < len; ++k) c = c << 6 | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
        i += size_t(len);
        if (c == '\r' || c == '\n') {
            // CR LF is one line end.
            if (c == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
            out.push_back(key_for_char(13));
            continue;
        }
        if (c == '\t') {
            out.push_back(key_for_char(9));
            continue;
        }
        // Printable ASCII is the same in code page 437; from 0x80 on the character is mapped, 0xE9
        // to 0x82. Other control characters and DEL become 0 and are skipped.
        uint8_t ch = c >= 0x20 && c < 0x7F ? uint8_t(c) : c >= 0x80 ? unicode_to_cp437(c) : 0;
        if (ch == 0) continue;
        if (scan == 0) {
            out.push_back(key_for_char(ch));
        } else {
            // Pairs the key really pressed with the character it typed: 'z' from the US Y position
            // keeps scan code 0x15. Every character of a longer text gets this same scan code.
            out.push_back(key_word(scan, ch));
        }
    }
}

}  // namespace pc::window
