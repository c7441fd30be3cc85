// SPDX-License-Identifier: GPL-3.0-or-later
// Unicode to code page 437 for articles: a character the code page has as
// itself (é stays é), else its nearest (curly quotes straight, a dash -,
// letters without their accents, other scripts in Latin letters), else
// nothing.
#pragma once

#include <string>
#include <string_view>

namespace zephrin_issue {

// The code page 437 bytes for `c`; empty when it has no counterpart. Never
// a byte that the viewers act on (BEL, BS, TAB, LF, CR, ESC, Ctrl-Z).
std::string nearest_cp437(char32_t c);

// UTF-8 to characters; bytes that are not UTF-8 become U+FFFD.
std::u32string from_utf8(std::string_view utf8);

// "U+2603 SNOWMAN", for a warning.
std::string character_name(char32_t c);

}  // namespace zephrin_issue
