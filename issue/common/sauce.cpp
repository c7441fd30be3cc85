// SPDX-License-Identifier: GPL-3.0-or-later
#include "sauce.h"

#include <algorithm>
#include <cstdint>

namespace zm_display {

namespace {

constexpr size_t record_size = 128;
constexpr size_t comment_size = 64;
constexpr std::string_view record_id = "SAUCE00", comment_id = "COMNT";
constexpr char ctrl_z = 0x1A;

// Where the fields lie in the record.
constexpr size_t title_at = 7, title_size = 35, author_at = 42, author_size = 20, group_at = 62, group_size = 20,
                 data_type_at = 94, file_type_at = 95, width_at = 96, comments_at = 104, flags_at = 105,
                 font_at = 106, font_size = 22, date_at = 82, date_size = 8, file_size_at = 90, lines_at = 98;

// Data types and the flag of interest.
constexpr uint8_t data_type_character = 1, data_type_binary_text = 5;
constexpr uint8_t file_type_animation = 2;  // ASCII 0, ANSI 1 and ANSI animation 2 are ANSI streams
constexpr uint8_t flag_ice_colours = 0x01;

// Trailing spaces and NULs both count as padding, so a field of nothing else comes back empty;
// leading blanks stay.
std::string field(std::string_view record, size_t at, size_t size) {
    std::string_view f = record.substr(at, size);
    // The length 2 is given because a view made from the bare literal would stop before the NUL.
    size_t end = f.find_last_not_of(std::string_view(" \0", 2));
    return std::string(end == std::string_view::npos ? std::string_view() : f.substr(0, end + 1));
}

// Without the cast a byte above 127 could be negative where char is signed, and spoil the shifts
// and products made from it.
uint8_t byte_at(std::string_view record, size_t at) { return uint8_t(record[at]); }

}  // namespace

// `start` moves back from the end of the file over the record, the comment block and one Ctrl-Z.
// With 1000 bytes and two comment lines: 1000 - 128 = 872, less 2 * 64 + 5 = 739, less the Ctrl-Z
// = 738 bytes of text.
art_file split_sauce(std::string_view bytes) {
    art_file out;
    out.text_size = bytes.size();
    // The size test comes first: on a shorter file the subtraction would wrap round.
    if (bytes.size() < record_size || !bytes.substr(bytes.size() - record_size).starts_with(record_id)) return out;
    size_t start = bytes.size() - record_size;
    std::string_view record = bytes.substr(start);

    sauce s;
    s.title = field(record, title_at, title_size);
    s.author = field(record, author_at, author_size);
    s.group = field(record, group_at, group_size);
    uint8_t data_type = byte_at(record, data_type_at), file_type = byte_at(record, file_type_at);
    s.data_type = data_type;
    s.file_type = file_type;
    s.flags = byte_at(record, flags_at);
    s.font = field(record, font_at, font_size);
    if (data_type == data_type_character && file_type <= file_type_animation)
        s.width = byte_at(record, width_at) | byte_at(record, width_at + 1) << 8;
    if (data_type == data_type_character || data_type == data_type_binary_text)
        s.ice_colours = (byte_at(record, flags_at) & flag_ice_colours) != 0;

    // The comment block counts only where its own mark stands.
    size_t comments = byte_at(record, comments_at) * comment_size + comment_id.size();
    // `comments <= start` keeps the unsigned subtraction from wrapping when the count claims more
    // than the file holds.
    if (record[comments_at] != 0 && comments <= start && bytes.substr(start - comments).starts_with(comment_id))
        start -= comments;
    if (start > 0 && bytes[start - 1] == ctrl_z) --start;
    out.text_size = start;
    out.info = std::move(s);
    return out;
}

// Returns the 128 bytes of the record alone, without a Ctrl-Z or comment block before it. Bytes
// not written here stay zero, the comment count among them.
std::string sauce_record(const sauce &s, size_t text_size, int lines, std::string_view date) {
    std::string r(record_size, '\0');
    // Cuts or pads to exactly `size`, so the replacement never shifts the fields behind it.
    auto put = [&r](size_t at, std::string_view text, size_t size) {
        std::string padded(text.substr(0, size));
        padded.resize(size, ' ');
        r.replace(at, size, padded);
    };
    // Low byte first, as split_sauce reads the width: 80 is stored as 0x50, 0x00.
    auto put16 = [&r](size_t at, unsigned v) {
        r[at] = char(v & 0xFF);
        r[at + 1] = char(v >> 8 & 0xFF);
    };
    put(0, record_id, record_id.size());
    put(title_at, s.title, title_size);
    put(author_at, s.author, author_size);
    put(group_at, s.group, group_size);
    put(date_at, date, date_size);
    uint32_t size = uint32_t(std::min<size_t>(text_size, UINT32_MAX));
    for (int i = 0; i < 4; ++i) r[file_size_at + size_t(i)] = char(size >> (8 * i) & 0xFF);
    r[data_type_at] = char(s.data_type);
    r[file_type_at] = char(s.file_type);
    put16(width_at, unsigned(std::clamp(s.width, 0, 0xFFFF)));
    put16(lines_at, unsigned(std::clamp(lines, 0, 0xFFFF)));
    // Taken from `flags` alone; `ice_colours` has no effect here.
    r[flags_at] = char(s.flags);
    std::string font = s.font.substr(0, font_size);  // zero-padded, as the record wants it
    r.replace(font_at, font.size(), font);
    return r;
}

}  // namespace zm_display
