// SPDX-License-Identifier: GPL-3.0-or-later
// The SAUCE record that art editors append to a file: 128 bytes at the very
// end, "SAUCE00" first, maybe a block of comment lines ("COMNT" and 64 bytes
// each) before it, and usually a Ctrl-Z before both. It is read, never drawn.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zm_display {

struct sauce {
    std::string title, author, group;  // the padding at the end dropped
    int width = 0;                     // columns of the art's rows; 0: not said
    bool ice_colours = false;          // attribute bit 7 is a bright background
    // As the record holds them, for those who check art rather than show it.
    int data_type = 0, file_type = 0, flags = 0;
    std::string font;  // the font the art was drawn for, "IBM VGA"; may be empty
};

struct art_file {
    size_t text_size = 0;  // the bytes to draw: all before the record, its comments and a Ctrl-Z
    std::optional<sauce> info;
};

// Any bytes: a file without a record is all text.
art_file split_sauce(std::string_view bytes);

// The record for `s` (its fields, data and file type, width, flags, font)
// with the size of the text before it, its number of lines and its date
// (CCYYMMDD), ready to follow a Ctrl-Z at the end of the text. Fields that
// are too long are cut.
std::string sauce_record(const sauce &s, size_t text_size, int lines, std::string_view date);

}  // namespace zm_display
