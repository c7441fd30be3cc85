// SPDX-License-Identifier: GPL-3.0-or-later
#include "key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "pc.h"
#include "scan_codes.h"

namespace pc::term {

namespace {

constexpr uint16_t none = no_key;
constexpr uint16_t brk = break_key;
constexpr uint16_t ctrl_z = 0x2C1A;

// The words of the keys the sequences stand for, from the PC's one key table.
constexpr key_words f1 = key_named("f1").words, f2 = key_named("f2").words, f3 = key_named("f3").words,
                    f4 = key_named("f4").words, f5 = key_named("f5").words, f6 = key_named("f6").words,
                    f7 = key_named("f7").words, f8 = key_named("f8").words, f9 = key_named("f9").words,
                    f10 = key_named("f10").words, f11 = key_named("f11").words, f12 = key_named("f12").words;
constexpr key_words up = key_named("up").words, down = key_named("down").words, left = key_named("left").words,
                    right = key_named("right").words, home = key_named("home").words, end = key_named("end").words,
                    pgup = key_named("pgup").words, pgdn = key_named("pgdn").words, ins = key_named("ins").words,
                    del = key_named("del").words;
constexpr key_words centre = key_named("kp5").no_num_lock;  // keypad 5 without Num Lock
constexpr key_words tab = key_named("tab").words;
constexpr key_words back_tab{tab.shift, tab.shift, tab.ctrl, tab.alt};
constexpr key_words enter = key_named("enter").words, backspace = key_named("backspace").words,
                    esc = key_named("esc").words, pause = key_named("pause").words,
                    scroll_lock = key_named("scrolllock").words;
// The keypad with Num Lock.
constexpr key_words kp0 = key_named("kp0").words, kp1 = key_named("kp1").words, kp2 = key_named("kp2").words,
                    kp3 = key_named("kp3").words, kp4 = key_named("kp4").words, kp5 = key_named("kp5").words,
                    kp6 = key_named("kp6").words, kp7 = key_named("kp7").words, kp8 = key_named("kp8").words,
                    kp9 = key_named("kp9").words, kp_point = key_named("kp.").words,
                    kp_slash = key_named("kp/").words, kp_star = key_named("kp*").words,
                    kp_minus = key_named("kp-").words, kp_plus = key_named("kp+").words,
                    kp_equal = key_named("kp=").words, kp_comma = key_named("kp,").words;

// A key that comes with its modifier built in gets that column everywhere.
constexpr key_words only(uint16_t w) { return {w, w, w, w}; }
constexpr key_words with_alt(uint16_t w, uint16_t alt) { return {w, w, w, alt}; }

struct sequence_row {
    std::string_view seq;  // as received, with any modifier parameter taken out
    key_words words;
};

// Every terminal sequence the host knows, with the terminals that send it. A
// modifier parameter (CSI 1;5A, CSI 15;5~, CSI 97;5u, SS3 5P) picks the column;
// rxvt's CSI 15^ / 15$ / 15@ are CSI 15~ with Ctrl / Shift / Ctrl+Shift.
constexpr sequence_row sequences[] = {
    // Function keys.
    {"\eOP", f1},  // xterm, VTE, kitty (legacy), tmux, PuTTY in xterm mode
    {"\eOQ", f2},
    {"\eOR", f3},
    {"\eOS", f4},
    {"\e[P", f1},  // xterm, VTE, tmux with modifiers (CSI 1;2P); kitty's keyboard protocol
    {"\e[Q", f2},
    {"\e[R", f3},  // kitty before 0.28; xterm with modifiers
    {"\e[S", f4},
    {"\e[11~", f1},  // rxvt, PuTTY (ESC [n~ mode)
    {"\e[12~", f2},
    {"\e[13~", f3},  // rxvt, PuTTY, kitty's keyboard protocol since 0.28
    {"\e[14~", f4},
    {"\e[[A", f1},  // Linux console
    {"\e[[B", f2},
    {"\e[[C", f3},
    {"\e[[D", f4},
    {"\e[[E", f5},
    {"\e[15~", f5},  // everyone from here to F12: xterm, VTE, kitty, tmux, rxvt, Linux console
    {"\e[17~", f6},
    {"\e[18~", f7},
    {"\e[19~", f8},
    {"\e[20~", f9},
    {"\e[21~", f10},
    {"\e[23~", f11},
    {"\e[24~", f12},
    {"\e[25~", only(f1.shift)},  // Linux console: Shift+F1 to F8 send the VT220's F13 to F20
    {"\e[26~", only(f2.shift)},
    {"\e[28~", only(f3.shift)},
    {"\e[29~", only(f4.shift)},
    {"\e[31~", only(f5.shift)},
    {"\e[32~", only(f6.shift)},
    {"\e[33~", only(f7.shift)},
    {"\e[34~", only(f8.shift)},
    // Cursor and editing keys.
    {"\e[A", up},  // xterm, VTE, kitty, tmux, rxvt, Linux console; CSI 1;m A with modifiers
    {"\e[B", down},
    {"\e[C", right},
    {"\e[D", left},
    {"\e[H", home},  // xterm, VTE, kitty
    {"\e[F", end},
    {"\e[E", centre},  // xterm, VTE: keypad 5
    {"\e[G", centre},  // Linux console: keypad 5
    {"\eOA", up},  // application cursor mode: xterm, VTE, rxvt, tmux, VT100
    {"\eOB", down},
    {"\eOC", right},
    {"\eOD", left},
    {"\eOH", home},
    {"\eOF", end},
    {"\eOE", centre},
    {"\e[a", up},  // rxvt: Shift+arrows
    {"\e[b", down},
    {"\e[c", right},
    {"\e[d", left},
    {"\eOa", with_alt(up.ctrl, up.alt)},  // rxvt: Ctrl+arrows
    {"\eOb", with_alt(down.ctrl, down.alt)},
    {"\eOc", with_alt(right.ctrl, right.alt)},
    {"\eOd", with_alt(left.ctrl, left.alt)},
    {"\e[1~", home},  // Linux console, tmux, screen, PuTTY (VT220 Find)
    {"\e[4~", end},   // Linux console, tmux, screen, PuTTY (VT220 Select)
    {"\e[7~", home},  // rxvt
    {"\e[8~", end},   // rxvt
    {"\e[2~", ins},   // everyone
    {"\e[3~", del},
    {"\e[5~", pgup},
    {"\e[6~", pgdn},
    {"\e[Z", back_tab},  // Shift+Tab: xterm, VTE, tmux, rxvt
    {"\e[V", pgup},      // ANSI-BBS terminals (SyncTERM and its kin)
    {"\e[U", pgdn},
    {"\e[K", end},
    {"\e[@", ins},
    // The keypad in application mode (VT100; xterm and rxvt after DECKPAM).
    {"\eOM", enter},
    {"\eOj", kp_star},
    {"\eOk", kp_plus},
    {"\eOm", kp_minus},
    {"\eOn", kp_point},
    {"\eOo", kp_slash},
    {"\eOp", kp0},
    {"\eOq", kp1},
    {"\eOr", kp2},
    {"\eOs", kp3},
    {"\eOt", kp4},
    {"\eOu", kp5},
    {"\eOv", kp6},
    {"\eOw", kp7},
    {"\eOx", kp8},
    {"\eOy", kp9},
    {"\eOX", kp_equal},
    // Control bytes every terminal sends (Esc alone counts after the wait).
    {"\t", tab},
    {"\r", enter},
    {"\x7f", backspace},  // Backspace everywhere (Ctrl+H is the character 8)
    // kitty's keyboard protocol, CSI code u (also xterm's modifyOtherKeys,
    // CSI 27;m;code~, and libvterm): keys that are not characters.
    {"\e[9u", tab},
    {"\e[13u", enter},
    {"\e[27u", esc},
    {"\e[127u", backspace},
    {"\e[57362u", pause},  // kitty, foot, Ghostty: the Pause key, Ctrl+Pause is Ctrl-Break
    // Ctrl+Scroll Lock is Ctrl-Break, as the PC's keyboard BIOS takes it: foot
    // sends nothing for Ctrl+Pause (its key map makes that Break), but this.
    {"\e[57359u", scroll_lock},
    {"\e[57399u", kp0},
    {"\e[57400u", kp1},
    {"\e[57401u", kp2},
    {"\e[57402u", kp3},
    {"\e[57403u", kp4},
    {"\e[57404u", kp5},
    {"\e[57405u", kp6},
    {"\e[57406u", kp7},
    {"\e[57407u", kp8},
    {"\e[57408u", kp9},
    {"\e[57409u", kp_point},
    {"\e[57410u", kp_slash},
    {"\e[57411u", kp_star},
    {"\e[57412u", kp_minus},
    {"\e[57413u", kp_plus},
    {"\e[57414u", enter},
    {"\e[57415u", kp_equal},
    {"\e[57416u", kp_comma},
    {"\e[57417u", left},
    {"\e[57418u", right},
    {"\e[57419u", up},
    {"\e[57420u", down},
    {"\e[57421u", pgup},
    {"\e[57422u", pgdn},
    {"\e[57423u", home},
    {"\e[57424u", end},
    {"\e[57425u", ins},
    {"\e[57426u", del},
    {"\e[57427u", centre},
};

// Modifier bits of the xterm and kitty parameter (value - 1).
constexpr unsigned mod_shift = 1, mod_alt = 2, mod_ctrl = 4, mod_super = 8, mod_hyper = 16, mod_meta = 32,
                   mod_caps = 64;

uint16_t pick(const key_words &k, unsigned mods) {
    if (mods & (mod_super | mod_hyper)) return none;  // the desktop's keys, not the PC's
    if (mods & (mod_alt | mod_meta)) return k.alt;
    if (mods & mod_ctrl) return k.ctrl;
    if (mods & mod_shift) return k.shift;
    return k.plain;
}

const sequence_row *find_sequence(std::string_view s) {
    for (const auto &row : sequences)
        if (row.seq == s) return &row;
    return nullptr;
}

// A character typed with modifiers: Unicode `code` (for kitty: the key's
// unshifted character; `shifted` the shifted one when the terminal says).
uint16_t typed(uint32_t code, unsigned mods, uint32_t shifted = 0) {
    if (mods & (mod_super | mod_hyper)) return none;
    bool alt = mods & (mod_alt | mod_meta), ctrl = mods & mod_ctrl, shift = mods & mod_shift;
    if (code < 0x20) {  // a control byte: Ctrl with its key
        for (const auto &k : pc_keys())
            if (k.base && k.words.ctrl != none && key_char(k.words.ctrl) == code) return alt ? k.words.alt : k.words.ctrl;
        return none;
    }
    if (code >= 0x80) {
        if (alt || ctrl) return none;
        uint8_t c = unicode_to_cp437(char32_t(code));
        return c ? uint16_t(c) : none;  // as typed with Alt and the keypad: scan code 0
    }
    const pc_key *k = find_key_by_char(char(code));
    if (!k) return none;
    if (alt) return k->words.alt;
    if (ctrl) return k->words.ctrl;
    char c = char(code);
    if (shift && shifted >= 0x20 && shifted < 0x7F)
        c = char(shifted);
    else if (shift && c == k->base)
        c = k->shifted;
    if ((mods & mod_caps) && c >= 'a' && c <= 'z') c = char(c - 0x20);
    return uint16_t(key_scan(k->words.plain) << 8 | uint8_t(c));
}

void emit(uint16_t word, std::vector<input_event> &out, bool pasted = false) {
    if (word == none) return;
    if (pasted) {
        // Pasted text is text: no Ctrl-Break and no Ctrl+Z in it.
        if (word != brk && word != ctrl_z) out.push_back({input_event::kind::key, word, true});
    } else if (word == brk) {
        out.push_back({input_event::kind::ctrl_break});
    } else if (word == ctrl_z) {
        out.push_back({input_event::kind::suspend});
    } else {
        out.push_back({input_event::kind::key, word});
    }
}

// CSI parameters: leader, then numbers separated by ';', each with ':' parts.
struct csi_params {
    char leader = 0;
    std::string intermediates;
    std::vector<std::vector<int>> p;  // -1 for an empty part
    int get(size_t i, size_t sub = 0, int dflt = -1) const {
        if (i >= p.size() || sub >= p[i].size() || p[i][sub] < 0) return dflt;
        return p[i][sub];
    }
};

bool parse_params(std::string_view s, csi_params &out) {
    size_t i = 0;
    if (!s.empty() && s[0] >= '<' && s[0] <= '?') out.leader = s[i++];
    size_t stop = s.size();
    while (stop > i && s[stop - 1] >= 0x20 && s[stop - 1] <= 0x2F) --stop;
    out.intermediates = std::string(s.substr(stop));
    std::string_view body = s.substr(i, stop - i);
    if (body.empty()) return true;
    out.p.emplace_back();
    size_t start = 0;
    for (size_t j = 0; j <= body.size(); ++j) {
        if (j < body.size() && body[j] >= '0' && body[j] <= '9') continue;
        int v = -1;
        if (j > start) {
            auto r = std::from_chars(body.data() + start, body.data() + j, v);
            if (r.ec != std::errc()) return false;  // out of range
        }
        out.p.back().push_back(v);
        if (j == body.size()) break;
        if (body[j] == ';') {
            out.p.emplace_back();
        } else if (body[j] != ':') {
            return false;  // a private character in the middle
        }
        start = j + 1;
    }
    return true;
}

// The modifier bits of a parameter (1 + bits; absent = none); lock keys left out.
unsigned modifier_bits(int param) { return param > 1 ? unsigned(param - 1) & ~128u : 0u; }

std::string csi_key(std::string_view number, char final_byte) {
    std::string s = "\e[";
    s += number;
    s += final_byte;
    return s;
}

}  // namespace

void key_decoder::reset() {
    state_ = state::ground;
    alt_ = false;
    overflow_ = false;
    seq_.clear();
    utf8_left_ = 0;
}

void key_decoder::feed(std::string_view bytes, std::vector<input_event> &out) {
    for (char c : bytes) byte(uint8_t(c), out);
}

void key_decoder::timeout(std::vector<input_event> &out) {
    switch (state_) {
    case state::esc:
        emit(esc.plain, out);
        break;
    case state::esc_esc:
        emit(esc.alt, out);
        break;
    case state::csi:  // ESC [ alone: Alt+[
        if (seq_.empty() && !overflow_) emit(typed('[', mod_alt), out);
        break;
    case state::ss3:  // ESC O alone: Alt+Shift+O
        if (seq_.empty() && !overflow_) emit(typed('O', mod_alt), out);
        break;
    case state::string_start:  // ESC P or ESC _ alone: Alt with that key
        emit(typed(string_kind_, mod_alt), out);
        break;
    default:
        break;  // half a sequence or character: dropped
    }
    reset();
}

void key_decoder::byte(uint8_t b, std::vector<input_event> &out) {
    constexpr size_t max_sequence = 64, max_string = 512;
    switch (state_) {
    case state::ground:
        if (b == 0x1B) {
            state_ = state::esc;
        } else if (cp437_ && b >= 0x80) {
            emit(alt_ ? none : uint16_t(b), out);  // as typed with Alt and the keypad: scan code 0
            alt_ = false;
        } else if (cp437_ && b == 0x08) {
            emit(pick(backspace, alt_ ? mod_alt : 0), out);
            alt_ = false;
        } else if (b >= 0xC2 && b <= 0xF4) {
            utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            utf8_code_ = b & (0x3F >> utf8_left_);
            utf8_min_ = utf8_left_ == 1 ? 0x80 : utf8_left_ == 2 ? 0x800 : 0x10000;
            state_ = state::utf8;
        } else if (b >= 0x80) {
            alt_ = false;  // not UTF-8: dropped
        } else if (paste_) {
            bool after_cr = paste_cr_;
            paste_cr_ = b == '\r';
            if (b == '\r' || (b == '\n' && !after_cr))
                emit(enter.plain, out, true);
            else if (b == '\t')
                emit(tab.plain, out, true);
            else if (b >= 0x20 && b < 0x7F)
                emit(typed(b, 0), out, true);
        } else {
            char one = char(b);
            unsigned mods = alt_ ? mod_alt : 0;
            if (auto row = find_sequence(std::string_view(&one, 1)))
                emit(pick(row->words, mods), out);
            else
                emit(typed(b, mods), out);
            alt_ = false;
        }
        return;
    case state::esc:
        if (b == '[') {
            state_ = state::csi;
        } else if (b == 'O') {
            state_ = state::ss3;
        } else if (strings_ && (b == 'P' || b == ']' || b == '_' || b == '^' || b == 'X')) {
            string_kind_ = b;
            state_ = state::string;
        } else if (b == 'P' || b == '_') {
            string_kind_ = b;
            state_ = state::string_start;
        } else if (b == 0x1B) {
            state_ = state::esc_esc;
        } else {
            state_ = state::ground;
            alt_ = true;
            byte(b, out);
        }
        return;
    case state::esc_esc:
        if (b == '[' || b == 'O') {
            alt_ = true;
            state_ = b == '[' ? state::csi : state::ss3;
        } else {
            emit(esc.alt, out);
            reset();
            byte(b, out);
        }
        return;
    case state::csi:
        if (b >= 0x20 && b <= 0x3F) {
            // rxvt ends Shift+key with '$', which elsewhere is an intermediate.
            if (b == '$' && !seq_.empty() && (seq_[0] < '<' || seq_[0] > '?') &&
                std::all_of(seq_.begin(), seq_.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                finish_csi(b, out);
                return;
            }
            if (seq_.size() < max_sequence)
                seq_ += char(b);
            else
                overflow_ = true;
        } else if (b == '[' && seq_.empty()) {
            state_ = state::csi_bracket;
        } else if (b >= 0x40 && b <= 0x7E) {
            finish_csi(b, out);
        } else {  // a control or non-ASCII byte inside: the sequence is broken
            reset();
            byte(b, out);
        }
        return;
    case state::csi_bracket:
        if (b >= 0x40 && b <= 0x7E) {
            std::string s = "\e[[";
            s += char(b);
            if (auto row = find_sequence(s)) emit(pick(row->words, alt_ ? mod_alt : 0), out);
            reset();
        } else {
            reset();
            byte(b, out);
        }
        return;
    case state::ss3:
        if (b >= '0' && b <= '9') {
            if (seq_.size() < max_sequence)
                seq_ += char(b);
            else
                overflow_ = true;
        } else if (b >= 0x40 && b <= 0x7E) {
            finish_ss3(b, out);
        } else {
            reset();
            byte(b, out);
        }
        return;
    case state::string_start:
        // A late answer, or Alt with the key and then another key.
        if ((string_kind_ == '_' && b == 'G') || (string_kind_ == 'P' && (b == '0' || b == '1'))) {
            seq_ += char(b);
            state_ = state::string;
        } else {
            uint8_t kind = string_kind_;
            reset();
            alt_ = true;
            byte(kind, out);
            byte(b, out);
        }
        return;
    case state::string:
        if (b == 0x1B) {
            state_ = state::string_esc;
        } else if (b == 0x07) {
            finish_string(out);
        } else if (b == 0x18 || b == 0x1A) {
            reset();
        } else if (seq_.size() < max_string) {
            seq_ += char(b);
        } else {
            overflow_ = true;
        }
        return;
    case state::string_esc:
        if (b == '\\') {
            finish_string(out);
        } else {  // not a string terminator: the string is dropped, a new Esc begins
            reset();
            state_ = state::esc;
            byte(b, out);
        }
        return;
    case state::utf8:
        if ((b & 0xC0) != 0x80) {
            reset();
            byte(b, out);
            return;
        }
        utf8_code_ = utf8_code_ << 6 | (b & 0x3F);
        if (--utf8_left_ == 0) {
            uint32_t code = utf8_code_;
            bool overlong_or_bad = code < utf8_min_ || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF;
            unsigned mods = alt_ ? mod_alt : 0;
            reset();
            if (!overlong_or_bad) emit(typed(code, paste_ ? 0 : mods), out, paste_);
            paste_cr_ = false;
        }
        return;
    }
}

void key_decoder::finish_csi(uint8_t final_byte, std::vector<input_event> &out) {
    csi_params p;
    bool ok = !overflow_ && parse_params(seq_, p);
    unsigned extra = alt_ ? mod_alt : 0;
    reset();
    if (!ok) return;
    char f = char(final_byte);

    // Replies to the host's questions.
    if (p.leader == '?') {
        if (f == 'c' && p.intermediates.empty()) {
            bool sixel = false;
            for (size_t i = 0; i < p.p.size(); ++i) sixel |= p.get(i) == 4;
            out.push_back({input_event::kind::device_attributes, 0, sixel});
        } else if (f == 'u' && p.intermediates.empty()) {
            out.push_back({input_event::kind::kitty_keyboard, 0, false, p.get(0, 0, 0)});
        } else if (f == 'y' && p.intermediates == "$") {
            out.push_back({input_event::kind::mode_report, 0, false, p.get(0, 0, 0), p.get(1, 0, 0)});
        }
        return;
    }
    if (p.leader != 0) return;  // secondary attributes and the like
    if (f == 't' && p.intermediates.empty()) {
        if (p.get(0) == 6) out.push_back({input_event::kind::cell_size, 0, false, p.get(1, 0, 0), p.get(2, 0, 0)});
        return;
    }
    if (!p.intermediates.empty()) return;
    if (f == 'R' && p.p.size() == 2 && (position_ || p.get(0) > 1)) {
        out.push_back({input_event::kind::cursor_position, 0, false, p.get(0, 0, 0), p.get(1, 0, 0)});
        return;
    }

    unsigned mods = extra;
    std::string key;
    int code = p.get(0);
    if (f == '~' && (code == 200 || code == 201) && p.p.size() == 1) {
        paste_ = code == 200;
        paste_cr_ = false;
        if (code == 201) out.push_back({input_event::kind::paste_end});
        return;
    }
    if (f == '~' && code == 27 && p.p.size() >= 3) {  // xterm's modifyOtherKeys: CSI 27;m;code~
        code = p.get(2);
        f = 'u';
        mods |= modifier_bits(p.get(1));
        if (code < 0) return;
        key = csi_key(std::to_string(code), 'u');
    } else if (f == '@' && p.p.empty()) {  // ANSI-BBS Insert, no parameter at all
        key = csi_key("", f);
    } else if (f == '~' || f == '^' || f == '@' || f == '$' || f == 'u') {
        if (code < 0) return;
        mods |= modifier_bits(p.get(1));
        if (f == '^') mods |= mod_ctrl;
        if (f == '@') mods |= mod_ctrl | mod_shift;
        if (f == '$') mods |= mod_shift;
        key = csi_key(std::to_string(code), f == 'u' ? 'u' : '~');
    } else {
        // Letter finals carry 1 (or nothing) and the modifiers: CSI 1;5A.
        if (code > 1 || p.p.size() > 2) return;
        mods |= modifier_bits(p.get(1));
        key = csi_key("", f);
    }
    if (auto row = find_sequence(key)) {
        emit(pick(row->words, mods), out);
    } else if (f == 'u' && code >= 0x20) {  // a character key in kitty's protocol
        emit(typed(uint32_t(code), mods, uint32_t(std::max(p.get(0, 1), 0))), out);
    } else if (f == 'u' && code >= 0 && code < 0x20) {
        emit(typed(uint32_t(code), mods | mod_ctrl), out);
    }
}

void key_decoder::finish_ss3(uint8_t final_byte, std::vector<input_event> &out) {
    unsigned mods = alt_ ? mod_alt : 0;
    if (!seq_.empty() && !overflow_) {  // old xterm: SS3 5P
        int m = 0;
        std::from_chars(seq_.data(), seq_.data() + seq_.size(), m);
        mods |= modifier_bits(m);
    }
    bool ok = !overflow_;
    reset();
    if (!ok) return;
    std::string key = "\eO";
    key += char(final_byte);
    if (auto row = find_sequence(key)) emit(pick(row->words, mods), out);
}

void key_decoder::finish_string(std::vector<input_event> &out) {
    bool ok = !overflow_;
    uint8_t kind = string_kind_;
    std::string body = std::move(seq_);
    reset();
    if (!ok) return;
    if (kind == 'P' && body.rfind("1$r", 0) == 0 && body.back() == 'm') {
        // The pen as the terminal has it, after 38;2;1;2;3: as "38;2;1;2;3",
        // "38:2:1:2:3" or "38:2::1:2:3" (an empty colour space) where it keeps
        // 24-bit colour, as a palette index where it does not.
        std::string pen;
        for (char c : body.substr(3)) {
            if (c == ':') c = ';';
            if (c == ';' && !pen.empty() && pen.back() == ';') continue;
            pen += c;
        }
        pen = ";" + pen.substr(0, pen.size() - 1) + ";";
        bool kept = pen.find(";38;2;1;2;3;") != std::string::npos;
        out.push_back({input_event::kind::sgr_report, 0, kept});
        return;
    }
    if (kind != '_' || body.empty() || body[0] != 'G') return;
    // kitty graphics: "Gi=31;OK" or "Gi=31;ENOTSUPPORTED:..."
    auto semi = body.find(';');
    bool answered_ok = semi != std::string::npos && body.compare(semi + 1, 2, "OK") == 0;
    out.push_back({input_event::kind::kitty_graphics, 0, answered_ok});
}

}  // namespace pc::term
