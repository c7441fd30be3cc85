#include "keys.h"

#include <array>
#include <string>

namespace pc {

namespace {

// Scan codes of the typewriter keys, by unshifted character.
constexpr std::string_view scan_rows[] = {
    "1234567890-=",  // 0x02..0x0D
    "qwertyuiop[]",  // 0x10..0x1B
    "asdfghjkl;'`",  // 0x1E..0x29
    "\\zxcvbnm,./",  // 0x2B..0x35
};
constexpr uint8_t scan_row_start[] = {0x02, 0x10, 0x1E, 0x2B};
constexpr std::string_view shifted = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
constexpr std::string_view unshifted = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";

uint8_t scan_of(char c) {
    if (auto p = shifted.find(c); p != std::string_view::npos) c = unshifted[p];
    for (int r = 0; r < 4; ++r)
        if (auto p = scan_rows[r].find(c); p != std::string_view::npos) return uint8_t(scan_row_start[r] + p);
    return 0;
}

struct named_key {
    std::string_view name;
    uint16_t plain, shift, ctrl, alt;  // 0 = the PC has no such combination
};

// Extended keys deliver character 0 and their scan code.
constexpr uint16_t x(uint8_t scan) { return uint16_t(scan << 8); }

constexpr named_key named_keys[] = {
    {"enter", 0x1C0D, 0x1C0D, 0x1C0A, x(0x1C)},
    {"esc", 0x011B, 0x011B, 0x011B, x(0x01)},
    {"tab", 0x0F09, x(0x0F), x(0x94), x(0xA5)},
    {"backspace", 0x0E08, 0x0E08, 0x0E7F, x(0x0E)},
    {"space", 0x3920, 0x3920, 0x3920, 0x3920},
    {"up", x(0x48), x(0x48), x(0x8D), x(0x98)},
    {"down", x(0x50), x(0x50), x(0x91), x(0xA0)},
    {"left", x(0x4B), x(0x4B), x(0x73), x(0x9B)},
    {"right", x(0x4D), x(0x4D), x(0x74), x(0x9D)},
    {"home", x(0x47), x(0x47), x(0x77), x(0x97)},
    {"end", x(0x4F), x(0x4F), x(0x75), x(0x9F)},
    {"pgup", x(0x49), x(0x49), x(0x84), x(0x99)},
    {"pgdn", x(0x51), x(0x51), x(0x76), x(0xA1)},
    {"ins", x(0x52), x(0x52), x(0x92), x(0xA2)},
    {"del", x(0x53), x(0x53), x(0x93), x(0xA3)},
    {"f1", x(0x3B), x(0x54), x(0x5E), x(0x68)},
    {"f2", x(0x3C), x(0x55), x(0x5F), x(0x69)},
    {"f3", x(0x3D), x(0x56), x(0x60), x(0x6A)},
    {"f4", x(0x3E), x(0x57), x(0x61), x(0x6B)},
    {"f5", x(0x3F), x(0x58), x(0x62), x(0x6C)},
    {"f6", x(0x40), x(0x59), x(0x63), x(0x6D)},
    {"f7", x(0x41), x(0x5A), x(0x64), x(0x6E)},
    {"f8", x(0x42), x(0x5B), x(0x65), x(0x6F)},
    {"f9", x(0x43), x(0x5C), x(0x66), x(0x70)},
    {"f10", x(0x44), x(0x5D), x(0x67), x(0x71)},
    {"f11", x(0x85), x(0x87), x(0x89), x(0x8B)},
    {"f12", x(0x86), x(0x88), x(0x8A), x(0x8C)},
};

// Alt with a digit row key has scan codes of its own.
constexpr std::string_view alt_digit_keys = "1234567890-=";

}  // namespace

uint16_t key_for_char(uint8_t ch) {
    switch (ch) {
    case 8: return 0x0E08;
    case 9: return 0x0F09;
    case 13: return 0x1C0D;
    case 27: return 0x011B;
    case ' ': return 0x3920;
    default: break;
    }
    if (ch >= 1 && ch <= 26) return uint16_t(scan_of(char('a' + ch - 1)) << 8 | ch);
    if (ch > 0x20 && ch < 0x7F) return uint16_t(scan_of(char(ch)) << 8 | ch);
    return ch;
}

std::optional<uint16_t> key_by_name(std::string_view name) {
    int modifier = 0;  // 1 shift, 2 ctrl, 3 alt
    constexpr std::string_view prefixes[] = {"shift-", "ctrl-", "alt-"};
    for (int i = 0; i < 3; ++i)
        if (name.starts_with(prefixes[i]) && name.size() > prefixes[i].size()) {
            modifier = i + 1;
            name.remove_prefix(prefixes[i].size());
            break;
        }
    for (const auto &k : named_keys)
        if (k.name == name) {
            uint16_t w = std::array{k.plain, k.shift, k.ctrl, k.alt}[size_t(modifier)];
            if (w == 0) return std::nullopt;
            return w;
        }
    if (name.size() != 1) return std::nullopt;
    char c = name[0];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    switch (modifier) {
    case 0: return key_for_char(uint8_t(name[0]));
    case 1: return key_for_char(uint8_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    case 2:
        if (c >= 'a' && c <= 'z') return key_for_char(uint8_t(c - 'a' + 1));
        return std::nullopt;
    default:
        if (c >= 'a' && c <= 'z') return x(scan_of(c));
        if (auto p = alt_digit_keys.find(c); p != std::string_view::npos) return x(uint8_t(0x78 + p));
        return std::nullopt;
    }
}

}  // namespace pc
