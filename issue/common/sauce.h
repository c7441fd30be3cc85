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
};

struct art_file {
    size_t text_size = 0;  // the bytes to draw: all before the record, its comments and a Ctrl-Z
    std::optional<sauce> info;
};

// Any bytes: a file without a record is all text.
art_file split_sauce(std::string_view bytes);

}  // namespace zm_display
