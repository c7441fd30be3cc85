// DOOR32.SYS, the drop file a BBS writes for a door: eleven lines, in order
// comm type, comm handle, baud rate, BBS name, user record, real name,
// alias, security level, minutes left, emulation, node. Written by the BBS
// from what callers typed, so every field is checked before it is used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace door {

enum class emulation { ascii = 0, ansi = 1, avatar = 2, rip = 3, max_graphics = 4 };

struct drop_file {
    int comm_type = 0;  // 0 local, 1 serial, 2 telnet
    std::string bbs_name;
    std::string real_name;
    std::string alias;
    int minutes_left = 0;
    door::emulation emulation = emulation::ansi;
    int node = 0;
};

// The parsed file, or nullopt with `error` saying which line is wrong.
std::optional<drop_file> parse_drop_file(std::string_view text, std::string &error);

// Longest drop file read: the real ones are a few hundred bytes.
constexpr size_t drop_file_limit = 64 * 1024;
// Longest name kept from the file.
constexpr size_t name_limit = 64;
// Longest session granted, whatever the file says: a week.
constexpr int minutes_limit = 7 * 24 * 60;

}  // namespace door
