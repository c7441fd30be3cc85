// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboard.h"

#include "keys.h"
#include "pc.h"
#include "scan_codes.h"

namespace pc::window {

namespace {

// SDL's masks join the left and right keys, so either side sets the flag.
key_modifiers modifiers_of(uint16_t mods) {
    key_modifiers m;
    m.shift = mods & KMOD_SHIFT;
    m.ctrl = mods & KMOD_CTRL;
    m.alt = mods & KMOD_ALT;
    m.caps_lock = mods & KMOD_CAPS;
    m.num_lock = mods & KMOD_NUM;
    return m;
}

}  // namespace

uint8_t pc_scan_code(SDL_Scancode key) {
    const pc_key *k = find_key_by_usb(uint16_t(key));
    // The 0 is also what text_keys() takes as "no key given", so text from such a key falls back
    // on key_for_char().
    return k && k->words.plain != no_key && k->words.plain != break_key ? key_scan(k->words.plain) : 0;
}

bool is_character_key(SDL_Scancode key) {
    const pc_key *k = find_key_by_usb(uint16_t(key));
    return k && k->base != 0;
}

std::optional<uint16_t> key_for_press(SDL_Scancode key, SDL_Keycode sym, uint16_t mods) {
    const pc_key *k = find_key_by_usb(uint16_t(key));
    if (!k) return std::nullopt;
    key_modifiers m = modifiers_of(mods);
    if (k->base != 0) {
        // Shift and the locks alone leave the key to its text input, where the layout has already
        // applied them.
        if (!m.alt && !m.ctrl) return std::nullopt;
        // The letter of the layout, as a PC keyboard driver for it gives.
        if (sym >= 'a' && sym <= 'z')
            if (const pc_key *letter = find_key_by_char(char(sym))) k = letter;
    }
    uint16_t word = key_word_for(*k, m);
    if (word == no_key) return std::nullopt;
    return word;
}

void text_keys(std::string_view utf8, uint8_t scan, std::deque<uint16_t> &out) {
    for (size_t i = 0; i < utf8.size();) {
        auto b = uint8_t(utf8[i]);
        int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A sequence cut short by the end of the text is dropped, so the loop below never reads
        // past it.
        if (i + size_t(len) > utf8.size()) break;
        // The mask keeps the lead byte's payload, and each further byte adds six bits: E2 82 AC
        // gives 2, then 0x82, then 0x20AC.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = c << 6 | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
        i += size_t(len);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;  // CR LF is one line end
            out.push_back(key_for_char(13));
            continue;
        }
        if (c == '\t') {
            out.push_back(key_for_char(9));
            continue;
        }
        // Control characters other than those above, and DEL, become 0 and are dropped with
        // whatever has no code page 437 character.
        uint8_t ch = c >= 0x20 && c < 0x7F ? uint8_t(c) : c >= 0x80 ? unicode_to_cp437(c) : 0;
        if (ch == 0) continue;
        out.push_back(scan == 0 ? key_for_char(ch) : key_word(scan, ch));
    }
}

}  // namespace pc::window
