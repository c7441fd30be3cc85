// SPDX-License-Identifier: GPL-3.0-or-later
// The drop files a BBS writes for a door, written by the BBS from what callers
// typed, so every field is checked before it is used:
// - DOOR32.SYS: eleven lines, in order comm type, comm handle, baud rate, BBS
//   name, user record, real name, alias, security level, minutes left,
//   emulation, node.
// - DOOR.SYS: the long form; line 1 the port ("COM0:" local), 2 the caller's
//   speed, 4 the node, 10 the caller's name, 19 minutes left, 20 the screen
//   ("GR" ANSI, "NG" plain ASCII, "7E" seven-bit).
// - DORINFOx.DEF: line 1 the BBS name, 4 the port ("COM0" local), 5 the speed
//   ("19200 BAUD,N,8,1"), 7 and 8 the caller's first and last name, 10 the
//   screen (0 ASCII, 1 ANSI, 2 AVATAR ...), 12 minutes left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace door {

enum class emulation { ascii = 0, ansi = 1, avatar = 2, rip = 3, max_graphics = 4 };
enum class drop_format { door32, door_sys, dorinfo };

struct drop_file {
    int comm_type = 0;    // 0 local, 1 serial, 2 telnet
    int comm_handle = 0;  // with comm type 2: the socket's descriptor
    int baud = 0;         // the caller's line speed in bits per second, 0: local or unknown
    std::string bbs_name;
    std::string real_name;
    std::string alias;
    int minutes_left = 0;
    door::emulation emulation = emulation::ansi;
    int node = 0;
};

// The format by the file's name, as boards name them: DOOR.SYS, DORINFOx.DEF
// (any case); every other name is read as DOOR32.SYS.
drop_format format_of(std::string_view path);

// The parsed file, or nullopt with `error` saying which line is wrong.
std::optional<drop_file> parse_drop_file(std::string_view text, std::string &error,
                                         drop_format format = drop_format::door32);

// Longest drop file read: the real ones are a few hundred bytes.
constexpr size_t drop_file_limit = 64 * 1024;
// Longest name kept from the file.
constexpr size_t name_limit = 64;
// Longest session granted, whatever the file says: a week.
constexpr int minutes_limit = 7 * 24 * 60;

}  // namespace door
