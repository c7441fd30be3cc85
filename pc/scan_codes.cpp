// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan_codes.h"

namespace pc {

namespace {

// Walks the table in order and returns the first row that matches, or nullptr. The pointer refers
// to the constant table itself, so nobody frees it.
template <class Match>
const pc_key *find_key(Match match) {
    for (const auto &k : pc_keys())
        if (match(k)) return &k;
    return nullptr;
}

}  // namespace

const pc_key *find_key_by_name(std::string_view name) {
    return find_key([name](const pc_key &k) { return k.name == name; });
}

const pc_key *find_key_by_code(std::string_view code) {
    return find_key([code](const pc_key &k) { return k.code == code; });
}

const pc_key *find_key_by_usb(uint16_t usage) {
    return find_key([usage](const pc_key &k) { return k.usb == usage; });
}

const pc_key *find_key_by_char(char c) {
    // Rows that type no character hold 0 in both fields, so a 0 would match the first of them,
    // "esc".
    if (c == 0) return nullptr;
    return find_key([c](const pc_key &k) { return k.base == c || k.shifted == c; });
}

uint16_t key_word_for(const pc_key &key, key_modifiers mods) {
    // Only keypad rows that change with Num Lock have a second set; kp8 gives 0x4838, or 0x4800
    // with it off.
    const key_words &w = !mods.num_lock && key.no_num_lock.plain != no_key ? key.no_num_lock : key.words;
    if (mods.alt) return w.alt;
    if (mods.ctrl) return w.ctrl;
    bool letter = key.base >= 'a' && key.base <= 'z';
    return mods.shift != (mods.caps_lock && letter) ? w.shift : w.plain;
}

}  // namespace pc
