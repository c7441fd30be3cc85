// SPDX-License-Identifier: GPL-3.0-or-later
// The PC keyboard, one row per physical key: the key words the keyboard BIOS
// delivers for it (US layout) plain and with Shift, Ctrl or Alt, and the
// names other keyboards give the same key, so that every host turns a key
// press into the same word:
//   find_key_by_usb(SDL_Scancode / USB HID usage)   the window host
//   find_key_by_code(KeyboardEvent.code)            the browser
//   find_key_by_name("f1", "a", "kp8", ...)         scripts (keys.h), tests
//   key_named("f1") in constant expressions         the terminal's key decoder
// then key_word_for(key, modifiers) for the word to type (no_key: the PC has
// none for that combination; break_key: Ctrl-Break, see machine::press_break).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pc {

constexpr uint16_t no_key = 0xFFFF;     // the PC has no key word for this combination
constexpr uint16_t break_key = 0xFFFE;  // Pause / Ctrl-Break: an event, not a key word

struct key_words {
    uint16_t plain, shift, ctrl, alt;
};

struct pc_key {
    std::string_view name;  // "a", "1", "-", "f1", "up", "kp8", "pause"
    std::string_view code;  // KeyboardEvent.code
    uint16_t usb;           // USB HID usage (keyboard page), which SDL's scancodes are
    key_words words;        // the keypad's with Num Lock on
    char base = 0, shifted = 0;     // the characters of a typewriter key
    key_words no_num_lock{no_key, no_key, no_key, no_key};  // the keypad's with Num Lock off
};

struct key_modifiers {
    bool shift = false, ctrl = false, alt = false;
    bool caps_lock = false, num_lock = true;
};

namespace scan_table {

constexpr uint16_t x(uint8_t scan) { return uint16_t(scan << 8); }  // an extended key: character 0
constexpr uint8_t no_ctrl = 0xFF;
constexpr pc_key typewriter(std::string_view name, std::string_view code, uint16_t usb, char base, char shifted,
                            uint8_t scan, uint8_t ctrl_char, uint16_t alt) {
    return {name, code, usb,
            {uint16_t(scan << 8 | uint8_t(base)), uint16_t(scan << 8 | uint8_t(shifted)),
             ctrl_char == no_ctrl ? no_key : uint16_t(scan << 8 | ctrl_char), alt},
            base, shifted};
}
constexpr pc_key letter(char c, uint8_t scan) {
    constexpr std::string_view names = "abcdefghijklmnopqrstuvwxyz";
    constexpr std::string_view codes = "KeyAKeyBKeyCKeyDKeyEKeyFKeyGKeyHKeyIKeyJKeyKKeyLKeyMKeyNKeyOKeyPKeyQKeyRKeySKeyTKeyUKeyVKeyWKeyXKeyYKeyZ";
    size_t i = size_t(c - 'a');
    return typewriter(names.substr(i, 1), codes.substr(i * 4, 4), uint16_t(0x04 + i), c, char(c - 0x20), scan,
                      uint8_t(i + 1), x(scan));
}
constexpr key_words fkey(uint8_t plain, uint8_t shift, uint8_t ctrl, uint8_t alt) {
    return {x(plain), x(shift), x(ctrl), x(alt)};
}
constexpr key_words nav(uint8_t scan, uint8_t ctrl, uint8_t alt) { return {x(scan), x(scan), x(ctrl), x(alt)}; }
constexpr key_words kp_digit(uint8_t scan, char c, uint8_t ctrl) {
    return {uint16_t(scan << 8 | uint8_t(c)), uint16_t(scan << 8 | uint8_t(c)), x(ctrl), no_key};
}

constexpr key_words up = nav(0x48, 0x8D, 0x98), down = nav(0x50, 0x91, 0xA0), left = nav(0x4B, 0x73, 0x9B),
                    right = nav(0x4D, 0x74, 0x9D), home = nav(0x47, 0x77, 0x97), end = nav(0x4F, 0x75, 0x9F),
                    pgup = nav(0x49, 0x84, 0x99), pgdn = nav(0x51, 0x76, 0xA1), ins = nav(0x52, 0x92, 0xA2),
                    del = nav(0x53, 0x93, 0xA3), centre{x(0x4C), x(0x4C), x(0x8F), no_key};
constexpr key_words enter{0x1C0D, 0x1C0D, 0x1C0A, x(0x1C)};

inline constexpr pc_key keys[] = {
    // The typewriter keys, row by row.
    typewriter("`", "Backquote", 0x35, '`', '~', 0x29, no_ctrl, x(0x29)),
    typewriter("1", "Digit1", 0x1E, '1', '!', 0x02, no_ctrl, x(0x78)),
    typewriter("2", "Digit2", 0x1F, '2', '@', 0x03, 0x00, x(0x79)),
    typewriter("3", "Digit3", 0x20, '3', '#', 0x04, no_ctrl, x(0x7A)),
    typewriter("4", "Digit4", 0x21, '4', '$', 0x05, no_ctrl, x(0x7B)),
    typewriter("5", "Digit5", 0x22, '5', '%', 0x06, no_ctrl, x(0x7C)),
    typewriter("6", "Digit6", 0x23, '6', '^', 0x07, 0x1E, x(0x7D)),
    typewriter("7", "Digit7", 0x24, '7', '&', 0x08, no_ctrl, x(0x7E)),
    typewriter("8", "Digit8", 0x25, '8', '*', 0x09, no_ctrl, x(0x7F)),
    typewriter("9", "Digit9", 0x26, '9', '(', 0x0A, no_ctrl, x(0x80)),
    typewriter("0", "Digit0", 0x27, '0', ')', 0x0B, no_ctrl, x(0x81)),
    typewriter("-", "Minus", 0x2D, '-', '_', 0x0C, 0x1F, x(0x82)),
    typewriter("=", "Equal", 0x2E, '=', '+', 0x0D, no_ctrl, x(0x83)),
    letter('q', 0x10), letter('w', 0x11), letter('e', 0x12), letter('r', 0x13), letter('t', 0x14),
    letter('y', 0x15), letter('u', 0x16), letter('i', 0x17), letter('o', 0x18), letter('p', 0x19),
    typewriter("[", "BracketLeft", 0x2F, '[', '{', 0x1A, 0x1B, x(0x1A)),
    typewriter("]", "BracketRight", 0x30, ']', '}', 0x1B, 0x1D, x(0x1B)),
    typewriter("\\", "Backslash", 0x31, '\\', '|', 0x2B, 0x1C, x(0x2B)),
    letter('a', 0x1E), letter('s', 0x1F), letter('d', 0x20), letter('f', 0x21), letter('g', 0x22),
    letter('h', 0x23), letter('j', 0x24), letter('k', 0x25), letter('l', 0x26),
    typewriter(";", "Semicolon", 0x33, ';', ':', 0x27, no_ctrl, x(0x27)),
    typewriter("'", "Quote", 0x34, '\'', '"', 0x28, no_ctrl, x(0x28)),
    letter('z', 0x2C), letter('x', 0x2D), letter('c', 0x2E), letter('v', 0x2F), letter('b', 0x30),
    letter('n', 0x31), letter('m', 0x32),
    typewriter(",", "Comma", 0x36, ',', '<', 0x33, no_ctrl, x(0x33)),
    typewriter(".", "Period", 0x37, '.', '>', 0x34, no_ctrl, x(0x34)),
    typewriter("/", "Slash", 0x38, '/', '?', 0x35, no_ctrl, x(0x35)),
    {"space", "Space", 0x2C, {0x3920, 0x3920, 0x3920, 0x3920}, ' ', ' '},
    // Control keys.
    {"esc", "Escape", 0x29, {0x011B, 0x011B, 0x011B, x(0x01)}},
    {"backspace", "Backspace", 0x2A, {0x0E08, 0x0E08, 0x0E7F, x(0x0E)}},
    {"tab", "Tab", 0x2B, {0x0F09, x(0x0F), x(0x94), x(0xA5)}},
    {"enter", "Enter", 0x28, enter},
    // Function keys.
    {"f1", "F1", 0x3A, fkey(0x3B, 0x54, 0x5E, 0x68)},
    {"f2", "F2", 0x3B, fkey(0x3C, 0x55, 0x5F, 0x69)},
    {"f3", "F3", 0x3C, fkey(0x3D, 0x56, 0x60, 0x6A)},
    {"f4", "F4", 0x3D, fkey(0x3E, 0x57, 0x61, 0x6B)},
    {"f5", "F5", 0x3E, fkey(0x3F, 0x58, 0x62, 0x6C)},
    {"f6", "F6", 0x3F, fkey(0x40, 0x59, 0x63, 0x6D)},
    {"f7", "F7", 0x40, fkey(0x41, 0x5A, 0x64, 0x6E)},
    {"f8", "F8", 0x41, fkey(0x42, 0x5B, 0x65, 0x6F)},
    {"f9", "F9", 0x42, fkey(0x43, 0x5C, 0x66, 0x70)},
    {"f10", "F10", 0x43, fkey(0x44, 0x5D, 0x67, 0x71)},
    {"f11", "F11", 0x44, fkey(0x85, 0x87, 0x89, 0x8B)},
    {"f12", "F12", 0x45, fkey(0x86, 0x88, 0x8A, 0x8C)},
    {"pause", "Pause", 0x48, {break_key, break_key, break_key, break_key}},
    // A lock key, but Ctrl with it is Ctrl-Break, as the keyboard BIOS takes it.
    {"scrolllock", "ScrollLock", 0x47, {no_key, no_key, break_key, no_key}},
    // The cursor and editing block.
    {"ins", "Insert", 0x49, ins},
    {"home", "Home", 0x4A, home},
    {"pgup", "PageUp", 0x4B, pgup},
    {"del", "Delete", 0x4C, del},
    {"end", "End", 0x4D, end},
    {"pgdn", "PageDown", 0x4E, pgdn},
    {"right", "ArrowRight", 0x4F, right},
    {"left", "ArrowLeft", 0x50, left},
    {"down", "ArrowDown", 0x51, down},
    {"up", "ArrowUp", 0x52, up},
    // The keypad: digits and operators with the keypad's scan codes.
    {"kp/", "NumpadDivide", 0x54, {0x352F, 0x352F, x(0x95), x(0xA4)}},
    {"kp*", "NumpadMultiply", 0x55, {0x372A, 0x372A, x(0x96), x(0x37)}},
    {"kp-", "NumpadSubtract", 0x56, {0x4A2D, 0x4A2D, x(0x8E), x(0x4A)}},
    {"kp+", "NumpadAdd", 0x57, {0x4E2B, 0x4E2B, x(0x90), x(0x4E)}},
    {"kpenter", "NumpadEnter", 0x58, enter},
    {"kp1", "Numpad1", 0x59, kp_digit(0x4F, '1', 0x75), 0, 0, end},
    {"kp2", "Numpad2", 0x5A, kp_digit(0x50, '2', 0x91), 0, 0, down},
    {"kp3", "Numpad3", 0x5B, kp_digit(0x51, '3', 0x76), 0, 0, pgdn},
    {"kp4", "Numpad4", 0x5C, kp_digit(0x4B, '4', 0x73), 0, 0, left},
    {"kp5", "Numpad5", 0x5D, kp_digit(0x4C, '5', 0x8F), 0, 0, centre},
    {"kp6", "Numpad6", 0x5E, kp_digit(0x4D, '6', 0x74), 0, 0, right},
    {"kp7", "Numpad7", 0x5F, kp_digit(0x47, '7', 0x77), 0, 0, home},
    {"kp8", "Numpad8", 0x60, kp_digit(0x48, '8', 0x8D), 0, 0, up},
    {"kp9", "Numpad9", 0x61, kp_digit(0x49, '9', 0x84), 0, 0, pgup},
    {"kp0", "Numpad0", 0x62, kp_digit(0x52, '0', 0x92), 0, 0, ins},
    {"kp.", "NumpadDecimal", 0x63, {0x532E, 0x532E, x(0x93), no_key}, 0, 0, del},
    {"kp=", "NumpadEqual", 0x67, {0x0D3D, 0x0D2B, no_key, x(0x83)}},
    {"kp,", "NumpadComma", 0x85, {0x332C, 0x333C, no_key, x(0x33)}},
};

}  // namespace scan_table

constexpr std::span<const pc_key> pc_keys() { return scan_table::keys; }

// The row of a named key, in constant expressions (a wrong name does not compile).
consteval const pc_key &key_named(std::string_view name) {
    for (const auto &k : scan_table::keys)
        if (k.name == name) return k;
    throw "no such key";
}

const pc_key *find_key_by_name(std::string_view name);
const pc_key *find_key_by_code(std::string_view code);
const pc_key *find_key_by_usb(uint16_t usage);
// The typewriter key that types `c` (plain or shifted), or nullptr.
const pc_key *find_key_by_char(char c);

// The word for a key pressed with these modifiers: Alt before Ctrl before
// Shift, as the BIOS looks; Caps Lock shifts the letters, Num Lock off turns
// the keypad into the cursor keys.
uint16_t key_word_for(const pc_key &key, key_modifiers mods);

}  // namespace pc
