// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_speed.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace pc {

// Turns a speed given as text into bits per second, with 0 for unpaced drawing. chosen_line_speed
// picks the text, parse_line_speed judges it, and bad_line_speed words the complaint when that
// gives nullopt.
std::optional<uint32_t> parse_line_speed(std::string_view text) {
    if (text.empty()) return 0;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so "2400x" yields 2400 and only the
    // end check rejects it.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (v != 0 && (v < min_line_speed || v > max_line_speed)) return std::nullopt;
    return v;
}

std::string bad_line_speed(std::string_view what) {
    return std::string(what) + ": not a line speed (" + std::to_string(min_line_speed) +
           " to " + std::to_string(max_line_speed) + " bits per second, or 0); drawing at full speed";
}

uint32_t chosen_line_speed(const char *program, const char *option) {
    const char *text = option ? option : std::getenv(line_speed_variable);
    if (!text) return 0;
    // An optional holding 0 still counts as true, so "0" returns here without a complaint.
    if (auto v = parse_line_speed(text)) return *v;
    std::string shown;  // the value as typed, but never a control byte onto the terminal
    for (unsigned char c : std::string_view(text).substr(0, 40)) shown += c < 0x20 || c == 0x7F ? '?' : char(c);
    std::fprintf(stderr, "%s: %s\n", program,
                 bad_line_speed((option ? "--baud " : std::string(line_speed_variable) + "=") + shown).c_str());
    return 0;
}

}  // namespace pc
