// SPDX-License-Identifier: GPL-3.0-or-later
#include "keys.h"

#include "pc.h"
#include "scan_codes.h"

namespace pc {

uint16_t key_for_char(uint8_t ch) {
    // The control keys type these themselves; Ctrl with a typewriter key the rest.
    for (std::string_view name : {"backspace", "tab", "enter", "esc"}) {
        const pc_key *k = find_key_by_name(name);
        if (key_char(k->words.plain) == ch) return k->words.plain;
    }
    for (const auto &k : pc_keys()) {
        if (!k.base) continue;
        if (ch < 0x20 && k.words.ctrl != no_key && key_char(k.words.ctrl) == ch) return k.words.ctrl;
        if (ch == uint8_t(k.base)) return k.words.plain;
        if (ch == uint8_t(k.shifted)) return k.words.shift;
    }
    return ch;  // as typed with Alt and the keypad: scan code 0
}

std::optional<uint16_t> key_by_name(std::string_view name) {
    key_modifiers mods;
    struct prefix {
        std::string_view text;
        bool key_modifiers::*flag;
    };
    for (auto [text, flag] : {prefix{"shift-", &key_modifiers::shift}, prefix{"ctrl-", &key_modifiers::ctrl},
                              prefix{"alt-", &key_modifiers::alt}})
        if (name.starts_with(text) && name.size() > text.size()) {
            mods.*flag = true;
            name.remove_prefix(text.size());
            break;
        }
    const pc_key *k = find_key_by_name(name);
    if (!k && name.size() == 1) {
        // A character names its key; a shifted one ("A", "?") includes Shift.
        char c = name[0];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        k = find_key_by_char(c);
        if (k && k->shifted == c && k->base != c) mods.shift = true;
        if (k && name[0] >= 'A' && name[0] <= 'Z') mods.shift = true;
    }
    if (!k) return std::nullopt;
    uint16_t w = key_word_for(*k, mods);
    if (w == no_key || w == break_key) return std::nullopt;
    return w;
}

}  // namespace pc
