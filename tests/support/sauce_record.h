// SPDX-License-Identifier: GPL-3.0-or-later
// A SAUCE record as art editors write it, for the tests' own art files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zm_test {

// Builds the bytes a test appends to its art: an optional comment block, then a 128-byte record
// filled in at fixed offsets from these fields.
struct sauce_fields {
    std::string_view title, author, group;
    int width = 80;
    bool ice = false;
    int comment_lines = 0;
    uint8_t data_type = 1, file_type = 1;  // character, ANSI
};

inline std::string sauce_record(const sauce_fields &f) {
    std::string comments;
    if (f.comment_lines > 0) {
        comments = "COMNT";
        // Each comment line is 64 copies of its own letter, 'a' first, so a test can tell them
        // apart.
        for (int i = 0; i < f.comment_lines; ++i) comments += std::string(64, char('a' + i));
    }
    std::string r(128, '\0');
    auto put = [&r](size_t at, std::string_view text, size_t size) {
        // Cutting and padding to exactly `size` keeps replace() from shifting later fields.
        std::string padded(text.substr(0, size));
        padded.resize(size, ' ');
        r.replace(at, size, padded);
    };
    put(0, "SAUCE00", 7);
    put(7, f.title, 35);
    put(42, f.author, 20);
    put(62, f.group, 20);
    put(82, "19960101", 8);
    r[94] = char(f.data_type);
    r[95] = char(f.file_type);
    // Low byte first: a width of 320 is stored as 0x40, 0x01.
    r[96] = char(f.width & 0xFF);
    r[97] = char(f.width >> 8);
    r[98] = 25;
    r[104] = char(f.comment_lines);
    r[105] = char(f.ice ? 1 : 0);
    return comments + r;
}

}  // namespace zm_test
