// SPDX-License-Identifier: GPL-3.0-or-later
// The window's keys in PC key words. Keys are found by position (SDL
// scancodes, which are USB usages: the PC's one scan-code table knows them);
// characters come from SDL's text input, so that layouts, dead keys and AltGr
// type what the person sees on the keycap, in code page 437.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace pc::window {

// The PC scan code of a key position (0 when the PC has no such key).
uint8_t pc_scan_code(SDL_Scancode key);

// A typewriter key: without Ctrl or Alt its text input brings the character.
bool is_character_key(SDL_Scancode key);

// What a press gives the PC when it types no text of its own: function,
// cursor, editing and keypad keys, Enter, Esc, Tab, Backspace, and any key
// with Ctrl or Alt (the layout's letter for a letter key). A key word, or
// pc::break_key for Ctrl-Break; nothing for a plain character key (its text
// brings it), for a combination the PC lacks, and for modifiers on their own.
std::optional<uint16_t> key_for_press(SDL_Scancode key, SDL_Keycode sym, uint16_t mods);

// Key words for text: each character in code page 437 with `scan` (the key
// that typed it; 0 takes the US keyboard's key of an ASCII character, as
// pasted text does). Line ends become Enter; characters outside code page
// 437 are skipped.
void text_keys(std::string_view utf8, uint8_t scan, std::deque<uint16_t> &out);

}  // namespace pc::window
