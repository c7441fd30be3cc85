// The PC keyboard's key words (scan code << 8 | character), as the keyboard
// BIOS delivers them for a US layout, and names for them that scripts use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

// The key word for a typed character (0x20..0x7E, Enter 13, Tab 9,
// Backspace 8, Esc 27, Ctrl+letter 1..26); other bytes get scan code 0.
uint16_t key_for_char(uint8_t ch);

// The key word of a named key: "enter", "esc", "tab", "shift-tab",
// "backspace", "space", "up", "down", "left", "right", "home", "end", "pgup",
// "pgdn", "ins", "del", "f1".."f12", with "shift-", "ctrl-" or "alt-" in front
// where the PC has that combination ("ctrl-left", "alt-f4", "ctrl-c",
// "alt-x"). "ctrl-break" is not a key word: see machine::press_break.
std::optional<uint16_t> key_by_name(std::string_view name);

}  // namespace pc
