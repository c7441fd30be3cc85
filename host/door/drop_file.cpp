// SPDX-License-Identifier: GPL-3.0-or-later
#include "drop_file.h"

#include <charconv>
#include <strings.h>
#include <vector>

namespace door {

namespace {

// Ceiling for fields with no narrower range of their own. It fits a 32-bit int, so a value that
// passes the range check in number() can be narrowed without loss.
constexpr int number_max = 1 << 30;

// Returns a view into the same bytes and copies nothing. Only blanks and tabs go, so a carriage
// return has to be removed before this is called.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Names keep their code page 437 bytes; control codes go, so that nothing
// from the file can act on a terminal or a log.
std::string clean_text(std::string_view s) {
    std::string out;
    // Unsigned matters here: with a signed char, the code page 437 letters from 0x80 up would
    // compare below 0x20 and be dropped as control codes.
    for (unsigned char c : s) {
        // Skipped before the length test, so control codes do not use up any of the name_limit
        // bytes.
        if (c < 0x20 || c == 0x7F) continue;
        if (out.size() == name_limit) break;
        out += char(c);
    }
    return out;
}

// A whole number from min to max, or (with `prefix`) the digits it starts with.
std::optional<int> number(std::string_view s, int min, int max, bool prefix = false) {
    long long v = 0;
    // from_chars needs no terminator, which these views lack, and it skips no leading blanks and
    // takes no plus sign. With `prefix`, "19200 BAUD,N,8,1" gives 19200; without it the text left
    // over makes the field fail.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || s.empty() || (!prefix && end != s.data() + s.size())) return std::nullopt;
    // Tested while still a long long: 5000000000 is refused here instead of being cut down to some
    // other int.
    if (v < min || v > max) return std::nullopt;
    return int(v);
}

// The file's lines, trimmed, at most `max`; nullopt with `error` when fewer
// than `min`. Lines end in CR LF (DOS) or LF; a DOS end-of-file mark ends the text.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, size_t min, size_t max, std::string &error) {
    // read_limited() in the relay stops reading just past this limit and reports nothing itself,
    // so the refusal has to come from here.
    if (text.size() > drop_file_limit) {
        error = "too long to be a drop file";
        return std::nullopt;
    }
    if (auto eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
    std::vector<std::string_view> lines;
    // The views point into `text`, which must outlive them. A final newline adds no empty line,
    // but blank lines in between count, since fields are found by position. Lines past `max` are
    // ignored.
    while (!text.empty() && lines.size() < max) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(trim(line));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    if (lines.size() < min) {
        error = "only " + std::to_string(lines.size()) + " lines, " + std::to_string(min) + " needed";
        return std::nullopt;
    }
    return lines;
}

// Line `n` (1-based) as a number; on failure `error` names the line.
std::optional<int> number_line(const std::vector<std::string_view> &lines, size_t n, const char *name, int min, int max,
                               std::string &error, bool prefix = false) {
    // `n` must not exceed the line count. The parsers ensure this through the minimum they give
    // lines_of(), or by checking the size first.
    auto v = number(lines[n - 1], min, max, prefix);
    if (!v)
        error = "line " + std::to_string(n) + " (" + name + "): not a number from " + std::to_string(min) + " to " +
                std::to_string(max);
    return v;
}

// "COM0" (or "COM0:") is the local console; any other port a line.
std::optional<int> port_line(const std::vector<std::string_view> &lines, size_t n, std::string &error) {
    std::string_view s = lines[n - 1];
    if (!s.empty() && s.back() == ':') s.remove_suffix(1);
    // The length test leaves at least one character for the number. "com3:" loses its colon, then
    // "3" is in range and gives 1; "COM0" gives 0; "COM" alone or "COM256" falls through to the
    // error.
    if (s.size() > 3 && strncasecmp(s.data(), "COM", 3) == 0)
        if (auto port = number(s.substr(3), 0, 255)) return *port == 0 ? 0 : 1;
    error = "line " + std::to_string(n) + " (comm port): not COM0 to COM255";
    return std::nullopt;
}

std::optional<drop_file> parse_door32(std::string_view text, std::string &error) {
    auto lines = lines_of(text, 10, 11, error);  // some boards leave out the node
    if (!lines) return std::nullopt;
    drop_file d;
    // Each field is read only if the one before it was good, so `error` keeps naming the first bad
    // line. The user record and security level are checked but not kept.
    auto type = number_line(*lines, 1, "comm type", 0, 2, error);
    auto handle = type ? number_line(*lines, 2, "comm handle", 0, number_max, error) : std::nullopt;
    auto baud = handle ? number_line(*lines, 3, "baud rate", 0, number_max, error) : std::nullopt;
    auto record = baud ? number_line(*lines, 5, "user record", 0, number_max, error) : std::nullopt;
    auto level = record ? number_line(*lines, 8, "security level", 0, number_max, error) : std::nullopt;
    auto minutes = level ? number_line(*lines, 9, "time left", 0, number_max, error) : std::nullopt;
    auto emu = minutes ? number_line(*lines, 10, "emulation", 0, 4, error) : std::nullopt;
    // With ten lines the node is 0. A failed emulation also ends up with 0 here, which is why the
    // next test looks at both.
    auto node = emu && lines->size() > 10 ? number_line(*lines, 11, "node", 0, number_max, error) : std::optional<int>(0);
    if (!emu || !node) return std::nullopt;
    d.comm_type = *type;
    d.comm_handle = *handle;
    d.baud = *baud;
    d.bbs_name = clean_text((*lines)[3]);
    d.real_name = clean_text((*lines)[5]);
    d.alias = clean_text((*lines)[6]);
    // The cap of 10080 minutes also keeps the relay's conversion to seconds within an int: 10080 *
    // 60 is 604800, while number_max * 60 would overflow.
    d.minutes_left = std::min(*minutes, minutes_limit);
    d.emulation = emulation(*emu);
    d.node = *node;
    return d;
}

// The port gives comm type 0 or 1, never 2, so the relay does not look for a socket handle. The
// alias stays empty, and the relay then uses the real name.
std::optional<drop_file> parse_door_sys(std::string_view text, std::string &error) {
    auto lines = lines_of(text, 20, 20, error);
    if (!lines) return std::nullopt;
    auto type = port_line(*lines, 1, error);
    auto baud = type ? number_line(*lines, 2, "caller's speed", 0, number_max, error) : std::nullopt;
    auto node = baud ? number_line(*lines, 4, "node", 0, number_max, error) : std::nullopt;
    auto minutes = node ? number_line(*lines, 19, "minutes left", 0, number_max, error) : std::nullopt;
    if (!minutes) return std::nullopt;
    std::string_view screen = (*lines)[19];
    drop_file d;
    // Copied into a string because strcasecmp reads up to a terminator, and the view is followed
    // by the rest of the file.
    if (strcasecmp(std::string(screen).c_str(), "GR") == 0)
        d.emulation = emulation::ansi;
    else if (strcasecmp(std::string(screen).c_str(), "RIP") == 0)
        d.emulation = emulation::rip;
    else if (strcasecmp(std::string(screen).c_str(), "NG") == 0 || strcasecmp(std::string(screen).c_str(), "7E") == 0)
        d.emulation = emulation::ascii;
    else {
        error = "line 20 (screen): not GR, NG, 7E or RIP";
        return std::nullopt;
    }
    d.comm_type = *type;
    d.baud = *baud;
    d.node = *node;
    d.real_name = clean_text((*lines)[9]);
    d.minutes_left = std::min(*minutes, minutes_limit);
    return d;
}

std::optional<drop_file> parse_dorinfo(std::string_view text, std::string &error) {
    auto lines = lines_of(text, 12, 13, error);
    if (!lines) return std::nullopt;
    auto type = port_line(*lines, 4, error);
    // Only the leading digits count here, as the line goes on with the modem settings.
    auto baud = type ? number_line(*lines, 5, "speed", 0, number_max, error, true) : std::nullopt;
    auto emu = baud ? number_line(*lines, 10, "graphics", 0, number_max, error) : std::nullopt;
    auto minutes = emu ? number_line(*lines, 12, "minutes left", 0, number_max, error) : std::nullopt;
    if (!minutes) return std::nullopt;
    drop_file d;
    d.comm_type = *type;
    d.baud = *baud;
    d.bbs_name = clean_text((*lines)[0]);
    std::string first(trim((*lines)[6])), last(trim((*lines)[7]));
    // Joined before cleaning, so name_limit applies to the whole name, and a missing last name
    // leaves no trailing space.
    d.real_name = clean_text(last.empty() ? first : first + " " + last);
    // Any number is accepted for the screen, unlike in DOOR32.SYS, and those above 4 become
    // max_graphics: 7 is read as 4.
    d.emulation = *emu == 0 ? emulation::ascii : emulation(std::min(*emu, 4));
    d.minutes_left = std::min(*minutes, minutes_limit);
    return d;
}

}  // namespace

drop_format format_of(std::string_view path) {
    std::string name(path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1));
    if (strcasecmp(name.c_str(), "DOOR.SYS") == 0) return drop_format::door_sys;
    // Eleven characters is "DORINFO" plus ".DEF", so the two comparisons cannot overlap. What
    // stands between them is not checked: DORINFO1.DEF and dorinfo12.def both match.
    if (name.size() >= 11 && strncasecmp(name.c_str(), "DORINFO", 7) == 0 &&
        strcasecmp(name.c_str() + name.size() - 4, ".DEF") == 0)
        return drop_format::dorinfo;
    return drop_format::door32;
}

std::optional<drop_file> parse_drop_file(std::string_view text, std::string &error, drop_format format) {
    switch (format) {
    case drop_format::door_sys: return parse_door_sys(text, error);
    case drop_format::dorinfo: return parse_dorinfo(text, error);
    case drop_format::door32: break;
    }
    return parse_door32(text, error);
}

}  // namespace door
