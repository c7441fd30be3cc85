#include "drop_file.h"

#include <charconv>
#include <vector>

namespace door {

namespace {

struct field {
    const char *name;
    int min, max;  // for numbers; min > max: text, which may be empty
};

// The lines as the format numbers them (1-based in messages).
constexpr field fields[] = {
    {"comm type", 0, 2},          {"comm handle", 0, 1 << 30}, {"baud rate", 0, 1 << 30},
    {"BBS name", 1, 0},           {"user record", 0, 1 << 30}, {"real name", 1, 0},
    {"alias", 1, 0},              {"security level", 0, 1 << 30}, {"time left", 0, 1 << 30},
    {"emulation", 0, 4},          {"node", 0, 1 << 30},
};
constexpr size_t required_lines = 10;  // some boards leave out the node

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Names keep their code page 437 bytes; control codes go, so that nothing
// from the file can act on a terminal or a log.
std::string clean_text(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) continue;
        if (out.size() == name_limit) break;
        out += char(c);
    }
    return out;
}

std::optional<int> number(std::string_view s, int min, int max) {
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    if (v < min || v > max) return std::nullopt;
    return int(v);
}

}  // namespace

std::optional<drop_file> parse_drop_file(std::string_view text, std::string &error) {
    if (text.size() > drop_file_limit) {
        error = "too long to be a drop file";
        return std::nullopt;
    }
    // Lines end in CR LF (DOS) or LF; a DOS end-of-file mark ends the text.
    if (auto eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < std::size(fields)) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(trim(line));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    if (lines.size() < required_lines) {
        error = "only " + std::to_string(lines.size()) + " lines, " + std::to_string(required_lines) + " needed";
        return std::nullopt;
    }

    int numbers[std::size(fields)]{};
    for (size_t i = 0; i < lines.size(); ++i) {
        const field &f = fields[i];
        std::string where = "line " + std::to_string(i + 1) + " (" + f.name + ")";
        if (f.min > f.max) continue;  // text: anything goes, cleaned below
        auto v = number(lines[i], f.min, f.max);
        if (!v) {
            error = where + ": not a number from " + std::to_string(f.min) + " to " + std::to_string(f.max);
            return std::nullopt;
        }
        numbers[i] = *v;
    }

    drop_file d;
    d.comm_type = numbers[0];
    d.bbs_name = clean_text(lines[3]);
    d.real_name = clean_text(lines[5]);
    d.alias = clean_text(lines[6]);
    d.minutes_left = std::min(numbers[8], minutes_limit);
    d.emulation = emulation(numbers[9]);
    d.node = lines.size() > 10 ? numbers[10] : 0;
    return d;
}

}  // namespace door
