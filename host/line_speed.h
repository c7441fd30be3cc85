// SPDX-License-Identifier: GPL-3.0-or-later
// The line speed a host sets on its PC: from ZEPHRIN_BAUD, or from a
// command's --baud (which wins), in bits per second. The display programs
// draw their files at it (issue/common/line_pacer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc.h"

namespace pc {

constexpr char line_speed_variable[] = "ZEPHRIN_BAUD";

// "2400" -> 2400; "0" or "" -> 0 (no pacing); nullopt for anything that is
// not a whole number from min_line_speed to max_line_speed.
std::optional<uint32_t> parse_line_speed(std::string_view text);
// The one line that tells a bad value given as `what` ("--baud 12",
// "ZEPHRIN_BAUD=12"), without the program's name.
std::string bad_line_speed(std::string_view what);

// The speed from `option` (a --baud value; nullptr when not given) or else
// from ZEPHRIN_BAUD. A bad value is told on standard error in one line,
// after `program`, and gives 0.
uint32_t chosen_line_speed(const char *program, const char *option);

}  // namespace pc
