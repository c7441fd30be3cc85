// The window's keys in PC key words. Keys are found by position (SDL
// scancodes, the same whatever the layout); characters come from SDL's text
// input, so that layouts, dead keys and AltGr type what the person sees on
// the keycap, in code page 437.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <deque>

namespace pc::window {

// The PC scan code of a key position (0 when the PC has no such key).
uint8_t pc_scan_code(SDL_Scancode key);

// A key whose press types a character through the text input.
bool is_character_key(SDL_Scancode key);

// The key word for a press that types no character of its own: function,
// cursor and editing keys, Enter, Esc, Tab, Backspace, and any key with Ctrl
// or Alt held. Nothing for a plain character key (its text brings it), for a
// combination the PC does not have, and for modifiers on their own.
std::optional<uint16_t> key_for_press(SDL_Scancode key, SDL_Keycode sym, uint16_t mods);

// Key words for text: each character in code page 437 with `scan` (the key
// that typed it; 0 takes the US keyboard's key of an ASCII character, as
// pasted text does). Line ends become Enter; characters outside code page
// 437 are skipped.
void text_keys(std::string_view utf8, uint8_t scan, std::deque<uint16_t> &out);

}  // namespace pc::window
