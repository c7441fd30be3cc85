// SPDX-License-Identifier: GPL-3.0-or-later
// Key words by character and by name, as scripts and tests type them (the
// rows come from the one table of the PC's keys, scan_codes.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

// The key word for a typed character: printable ASCII on its typewriter key,
// Enter 13, Tab 9, Backspace 8, Esc 27, the other control codes as Ctrl with
// their key; other bytes get scan code 0.
uint16_t key_for_char(uint8_t ch);

// The key word of a named key: a character ("a", "?"), "enter", "esc", "tab",
// "backspace", "space", "up", "down", "left", "right", "home", "end", "pgup",
// "pgdn", "ins", "del", "f1".."f12", the keypad's "kp0".."kp9", "kp+" and so
// on, with "shift-", "ctrl-" or "alt-" in front where the PC has that
// combination ("ctrl-left", "alt-f4", "ctrl-c", "alt-x"). "ctrl-break" is not
// a key word: see machine::press_break.
std::optional<uint16_t> key_by_name(std::string_view name);

}  // namespace pc
