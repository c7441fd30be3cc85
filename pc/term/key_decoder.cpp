#include "key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "pc.h"

namespace pc::term {

namespace {

constexpr uint16_t none = 0xFFFF;  // the PC has no key word for this combination
constexpr uint16_t brk = 0xFFFE;   // Ctrl-Break, which is no key word but an event
constexpr uint16_t ctrl_z = 0x2C1A;

constexpr uint16_t x(uint8_t scan) { return uint16_t(scan << 8); }  // an extended key

// The keyboard BIOS's key words of one key, plain and with Shift, Ctrl, Alt.
struct key_words {
    uint16_t plain, shift, ctrl, alt;
};

constexpr key_words f1{x(0x3B), x(0x54), x(0x5E), x(0x68)};
constexpr key_words f2{x(0x3C), x(0x55), x(0x5F), x(0x69)};
constexpr key_words f3{x(0x3D), x(0x56), x(0x60), x(0x6A)};
constexpr key_words f4{x(0x3E), x(0x57), x(0x61), x(0x6B)};
constexpr key_words f5{x(0x3F), x(0x58), x(0x62), x(0x6C)};
constexpr key_words f6{x(0x40), x(0x59), x(0x63), x(0x6D)};
constexpr key_words f7{x(0x41), x(0x5A), x(0x64), x(0x6E)};
constexpr key_words f8{x(0x42), x(0x5B), x(0x65), x(0x6F)};
constexpr key_words f9{x(0x43), x(0x5C), x(0x66), x(0x70)};
constexpr key_words f10{x(0x44), x(0x5D), x(0x67), x(0x71)};
constexpr key_words f11{x(0x85), x(0x87), x(0x89), x(0x8B)};
constexpr key_words f12{x(0x86), x(0x88), x(0x8A), x(0x8C)};
constexpr key_words up{x(0x48), x(0x48), x(0x8D), x(0x98)};
constexpr key_words down{x(0x50), x(0x50), x(0x91), x(0xA0)};
constexpr key_words left{x(0x4B), x(0x4B), x(0x73), x(0x9B)};
constexpr key_words right{x(0x4D), x(0x4D), x(0x74), x(0x9D)};
constexpr key_words home{x(0x47), x(0x47), x(0x77), x(0x97)};
constexpr key_words end{x(0x4F), x(0x4F), x(0x75), x(0x9F)};
constexpr key_words pgup{x(0x49), x(0x49), x(0x84), x(0x99)};
constexpr key_words pgdn{x(0x51), x(0x51), x(0x76), x(0xA1)};
constexpr key_words ins{x(0x52), x(0x52), x(0x92), x(0xA2)};
constexpr key_words del{x(0x53), x(0x53), x(0x93), x(0xA3)};
constexpr key_words centre{x(0x4C), x(0x4C), x(0x8F), none};  // keypad 5 without Num Lock
constexpr key_words tab{0x0F09, x(0x0F), x(0x94), x(0xA5)};
constexpr key_words back_tab{x(0x0F), x(0x0F), x(0x94), x(0xA5)};
constexpr key_words enter{0x1C0D, 0x1C0D, 0x1C0A, x(0x1C)};
constexpr key_words backspace{0x0E08, 0x0E08, 0x0E7F, x(0x0E)};
constexpr key_words esc{0x011B, 0x011B, 0x011B, x(0x01)};
constexpr key_words pause{brk, brk, brk, brk};
// The keypad with Num Lock: digits and operators with the keypad's scan codes.
constexpr key_words kp0{0x5230, 0x5230, x(0x92), none};
constexpr key_words kp1{0x4F31, 0x4F31, x(0x75), none};
constexpr key_words kp2{0x5032, 0x5032, x(0x91), none};
constexpr key_words kp3{0x5133, 0x5133, x(0x76), none};
constexpr key_words kp4{0x4B34, 0x4B34, x(0x73), none};
constexpr key_words kp5{0x4C35, 0x4C35, x(0x8F), none};
constexpr key_words kp6{0x4D36, 0x4D36, x(0x74), none};
constexpr key_words kp7{0x4737, 0x4737, x(0x77), none};
constexpr key_words kp8{0x4838, 0x4838, x(0x8D), none};
constexpr key_words kp9{0x4939, 0x4939, x(0x84), none};
constexpr key_words kp_point{0x532E, 0x532E, x(0x93), none};
constexpr key_words kp_slash{0x352F, 0x352F, x(0x95), x(0xA4)};
constexpr key_words kp_star{0x372A, 0x372A, x(0x96), x(0x37)};
constexpr key_words kp_minus{0x4A2D, 0x4A2D, x(0x8E), x(0x4A)};
constexpr key_words kp_plus{0x4E2B, 0x4E2B, x(0x90), x(0x4E)};
constexpr key_words kp_equal{0x0D3D, 0x0D2B, none, x(0x83)};
constexpr key_words kp_comma{0x332C, 0x333C, none, x(0x33)};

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
    {"\e[57362u", pause},  // kitty, foot, WezTerm: the Pause key, Ctrl+Pause is Ctrl-Break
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

// The typewriter keys of the US layout: the characters on each key, its scan
// code, the character Ctrl gives (no_ctrl: none) and the key word with Alt.
constexpr uint8_t no_ctrl = 0xFF;
struct typewriter_key {
    char base, shifted;
    uint8_t scan;
    uint8_t ctrl_char;
    uint16_t alt;
};

constexpr typewriter_key typewriter[] = {
    {'1', '!', 0x02, no_ctrl, x(0x78)}, {'2', '@', 0x03, 0x00, x(0x79)},    {'3', '#', 0x04, no_ctrl, x(0x7A)},
    {'4', '$', 0x05, no_ctrl, x(0x7B)}, {'5', '%', 0x06, no_ctrl, x(0x7C)}, {'6', '^', 0x07, 0x1E, x(0x7D)},
    {'7', '&', 0x08, no_ctrl, x(0x7E)}, {'8', '*', 0x09, no_ctrl, x(0x7F)}, {'9', '(', 0x0A, no_ctrl, x(0x80)},
    {'0', ')', 0x0B, no_ctrl, x(0x81)}, {'-', '_', 0x0C, 0x1F, x(0x82)},    {'=', '+', 0x0D, no_ctrl, x(0x83)},
    {'q', 'Q', 0x10, 0x11, x(0x10)},    {'w', 'W', 0x11, 0x17, x(0x11)},    {'e', 'E', 0x12, 0x05, x(0x12)},
    {'r', 'R', 0x13, 0x12, x(0x13)},    {'t', 'T', 0x14, 0x14, x(0x14)},    {'y', 'Y', 0x15, 0x19, x(0x15)},
    {'u', 'U', 0x16, 0x15, x(0x16)},    {'i', 'I', 0x17, 0x09, x(0x17)},    {'o', 'O', 0x18, 0x0F, x(0x18)},
    {'p', 'P', 0x19, 0x10, x(0x19)},    {'[', '{', 0x1A, 0x1B, x(0x1A)},    {']', '}', 0x1B, 0x1D, x(0x1B)},
    {'a', 'A', 0x1E, 0x01, x(0x1E)},    {'s', 'S', 0x1F, 0x13, x(0x1F)},    {'d', 'D', 0x20, 0x04, x(0x20)},
    {'f', 'F', 0x21, 0x06, x(0x21)},    {'g', 'G', 0x22, 0x07, x(0x22)},    {'h', 'H', 0x23, 0x08, x(0x23)},
    {'j', 'J', 0x24, 0x0A, x(0x24)},    {'k', 'K', 0x25, 0x0B, x(0x25)},    {'l', 'L', 0x26, 0x0C, x(0x26)},
    {';', ':', 0x27, no_ctrl, x(0x27)}, {'\'', '"', 0x28, no_ctrl, x(0x28)}, {'`', '~', 0x29, no_ctrl, x(0x29)},
    {'\\', '|', 0x2B, 0x1C, x(0x2B)},   {'z', 'Z', 0x2C, 0x1A, x(0x2C)},    {'x', 'X', 0x2D, 0x18, x(0x2D)},
    {'c', 'C', 0x2E, 0x03, x(0x2E)},    {'v', 'V', 0x2F, 0x16, x(0x2F)},    {'b', 'B', 0x30, 0x02, x(0x30)},
    {'n', 'N', 0x31, 0x0E, x(0x31)},    {'m', 'M', 0x32, 0x0D, x(0x32)},    {',', '<', 0x33, no_ctrl, x(0x33)},
    {'.', '>', 0x34, no_ctrl, x(0x34)}, {'/', '?', 0x35, no_ctrl, x(0x35)}, {' ', ' ', 0x39, 0x20, 0x3920},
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
        for (const auto &k : typewriter)
            if (k.ctrl_char == code) return alt ? k.alt : uint16_t(k.scan << 8 | code);
        return none;
    }
    if (code >= 0x80) {
        if (alt || ctrl) return none;
        uint8_t c = unicode_to_cp437(char32_t(code));
        return c ? uint16_t(c) : none;  // as typed with Alt and the keypad: scan code 0
    }
    for (const auto &k : typewriter) {
        if (k.base != char(code) && k.shifted != char(code)) continue;
        if (alt) return k.alt;
        if (ctrl) return k.ctrl_char == no_ctrl ? none : uint16_t(k.scan << 8 | k.ctrl_char);
        char c = char(code);
        if (shift && shifted >= 0x20 && shifted < 0x7F)
            c = char(shifted);
        else if (shift && c == k.base)
            c = k.shifted;
        if ((mods & mod_caps) && c >= 'a' && c <= 'z') c = char(c - 0x20);
        return uint16_t(k.scan << 8 | uint8_t(c));
    }
    return none;
}

void emit(uint16_t word, std::vector<input_event> &out) {
    if (word == none) return;
    if (word == brk) {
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

uint8_t unicode_to_cp437(char32_t c) {
    static const auto table = [] {
        std::array<std::pair<char32_t, uint8_t>, 129> t{};
        for (int i = 0x80; i < 0x100; ++i) t[size_t(i - 0x80)] = {cp437_to_unicode(uint8_t(i)), uint8_t(i)};
        t[128] = {U'\u03B2', 0xE1};  // Greek beta, which the PC's sharp s also stood for
        std::sort(t.begin(), t.end());
        return t;
    }();
    auto it = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, uint8_t>{c, 0});
    return it != table.end() && it->first == c ? it->second : 0;
}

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
        } else if (b >= 0xC2 && b <= 0xF4) {
            utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            utf8_code_ = b & (0x3F >> utf8_left_);
            utf8_min_ = utf8_left_ == 1 ? 0x80 : utf8_left_ == 2 ? 0x800 : 0x10000;
            state_ = state::utf8;
        } else if (b >= 0x80) {
            alt_ = false;  // not UTF-8: dropped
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
            if (!overlong_or_bad) emit(typed(code, mods), out);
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

    unsigned mods = extra;
    std::string key;
    int code = p.get(0);
    if (f == '~' && code == 27 && p.p.size() >= 3) {  // xterm's modifyOtherKeys: CSI 27;m;code~
        code = p.get(2);
        f = 'u';
        mods |= modifier_bits(p.get(1));
        if (code < 0) return;
        key = csi_key(std::to_string(code), 'u');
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
