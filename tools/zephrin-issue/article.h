// SPDX-License-Identifier: GPL-3.0-or-later
// A code page 437 article for view.com from UTF-8 text with Markdown:
// wrapped at 79 columns, in the magazine's colours, with a SAUCE record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephrin_issue {

struct article_options {
    std::string title;  // UTF-8; empty: the first heading's text
    std::string author, group;
    std::string date;   // CCYYMMDD; empty: today (or SOURCE_DATE_EPOCH's day)
};

struct article {
    std::string bytes;
    std::vector<std::string> warnings;  // "line N: what", one for each character left out
    int lines = 0;
};

constexpr int article_columns = 79;  // no line is longer

article make_article(std::string_view utf8, const article_options &options);

// `text` ended as the issue's files end: a Ctrl-Z and a SAUCE record of ANSI
// art 80 columns wide in the IBM VGA font, with the title, author and group
// (code page 437) given. `date` empty: today, or SOURCE_DATE_EPOCH's day.
std::string with_sauce(std::string text, const std::string &title, const std::string &author,
                       const std::string &group, int lines, const std::string &date);

}  // namespace zephrin_issue
