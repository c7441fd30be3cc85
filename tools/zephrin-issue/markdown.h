// SPDX-License-Identifier: GPL-3.0-or-later
// The part of Markdown that an article needs: headings (# and underlined),
// paragraphs, bullet and numbered lists, code blocks, rules, and inside them
// emphasis, strong emphasis, code and links. The input is anybody's text:
// every byte string is accepted (bytes that are not UTF-8 become U+FFFD and
// are noted).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephrin_issue::markdown {

enum class style : unsigned char { plain, emphasis, strong, code };

// A run of text in one style. '\n' in it is a hard line break.
struct span {
    std::u32string text;
    style how = style::plain;
    int line = 0;  // where it starts in the input, from 1
};

enum class block_kind { heading, paragraph, item, code, rule };

struct block {
    block_kind kind = block_kind::paragraph;
    int level = 0;             // heading: 1 to 6; item: nesting depth from 0
    std::u32string marker;     // item: "1." for a numbered one, empty for a bullet
    std::vector<span> spans;   // heading, paragraph, item
    std::vector<std::u32string> lines;  // code: as written
    int line = 0;
};

struct document {
    std::vector<block> blocks;
    std::vector<int> bad_utf8_lines;  // lines holding bytes that are not UTF-8
    std::vector<int> control_lines;   // lines holding control characters, left out
};

document parse(std::string_view utf8);

// The inline part alone: emphasis, code and links in one paragraph's text.
std::vector<span> parse_inline(std::u32string_view text, int line);

}  // namespace zephrin_issue::markdown
