// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_test_support.h"

#include <gtest/gtest.h>

namespace zm_form_test {

// Helpers that drive the form on the test's own PC and check the file it writes. The script sender
// turns text with bracketed key names into single calls on the run, and the answers below go
// through it one by one, an empty one being just Enter. What comes back is cut into rows, and the
// return-address checks read those rows by column. The checks report through gtest, so a broken
// file shows up as failures of the calling test.
const std::vector<std::string> example_answers = {
    "Example BBS", "555-0100", "14.4k", "24 hours", "Night Owl", "Pat Example", "555-0199",
    "1 Example Street", "Exampleton", "ST", "", "", "y",
};

std::vector<std::string> rows_of(const std::string &file) {
    std::vector<std::string> rows;
    // The size is tested first because size() - 2 would wrap round on a shorter file.
    EXPECT_TRUE(file.size() >= 2 && file.substr(file.size() - 2) == "\r\n") << "the file ends with CR LF";
    size_t at = 0;
    // Text after the last CR LF is dropped, and a final CR LF adds no empty row: "a\r\n\r\n" gives
    // "a" and "".
    for (size_t end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2) rows.push_back(file.substr(at, end - at));
    return rows;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

namespace {

// 1-based columns from..to of a row, blank beyond its end.
std::string cols(const std::string &row, int from, int to) {
    // Padding keeps substr from throwing on a short row: columns 39 to 40 of a 38-column row come
    // back as two blanks.
    std::string s = row.size() >= size_t(to) ? row : row + std::string(size_t(to) - row.size(), ' ');
    return s.substr(size_t(from - 1), size_t(to - from + 1));
}

bool blank(const std::string &s) { return s.find_first_not_of(' ') == std::string::npos; }

// A network address as the block shows it: digits, '@', digits, a blank, a
// name of letters ("123@45 Kelso").
bool is_address(std::string_view s) {
    auto digits = [&s] {
        size_t n = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
        s.remove_prefix(n);
        return n > 0;
    };
    auto take = [&s](char c) {
        if (s.empty() || s[0] != c) return false;
        s.remove_prefix(1);
        return true;
    };
    // Each step eats what it matched, so the order is the grammar: "123@45 Kelso" shrinks to
    // "Kelso". A trailing blank fails the letter test below, so padded columns need rtrim first.
    if (!digits() || !take('@') || !digits() || !take(' ') || s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// Keys beyond what the key names know.
struct extra_key {
    std::string_view name;
    uint16_t word;
};
constexpr extra_key extra_keys[] = {{"ctrl-]", 0x1B1D}, {"ctrl-\\", 0x2B1C}};

}  // namespace

void expect_return_block(const std::vector<std::string> &rows) {
    // Stops here on a wrong count, since the loop indexes edges by row.
    ASSERT_EQ(rows.size(), 6u);
    const char edges[] = {'\xB3', '\xF9', '\xFA', ' ', ' ', ' '};
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(17 + i) + ": " + row);
        EXPECT_EQ(row[0], edges[i]);
        // The last row has no right column: its address is padded to column 38, so offset 33
        // onwards is five blanks.
        if (i < 5)
            EXPECT_TRUE(row.size() == 74 || row.size() == 75);
        else
            EXPECT_TRUE(row.size() == 38 && row.substr(33) == "     ");
        // Left column: alias ending in column 17, address from column 19.
        std::string alias = i == 0 ? cols(row, 13, 17) : cols(row, 2, 17);
        if (i == 0) {
            EXPECT_EQ(cols(row, 1, 12), "\xB3 Return to ");
            EXPECT_FALSE(blank(alias));
        }
        EXPECT_TRUE(blank(alias) || alias.back() != ' ');
        EXPECT_EQ(cols(row, 18, 18), " ");
        EXPECT_TRUE(is_address(rtrim(cols(row, 19, 38))));
        EXPECT_EQ(cols(row, 39, 40), i == 0 ? "or" : "  ");
        EXPECT_TRUE(blank(cols(row, 41, 48)));
        if (i == 5) continue;
        // Right column: alias from column 49, address from column 62.
        std::string right_alias = cols(row, 49, 61);
        EXPECT_TRUE(blank(right_alias) || right_alias[0] != ' ');
        if (i == 0) {
            EXPECT_FALSE(blank(right_alias));
        }
        EXPECT_EQ(right_alias.back(), ' ');
        // Not trimmed, unlike the left address: a trailing blank here is a failure.
        EXPECT_TRUE(is_address(row.substr(61)));
    }
}

void quor_run::send(std::string_view script) {
    while (!script.empty()) {
        if (script[0] != '<') {
            // With no further '<' the whole rest is typed. "ab<left>c" becomes type("ab"),
            // key("left"), type("c").
            size_t n = script.find('<');
            type(script.substr(0, n));
            script.remove_prefix(n == std::string_view::npos ? script.size() : n);
            continue;
        }
        size_t close = script.find('>');
        std::string_view name = script.substr(1, close - 1);
        script.remove_prefix(close + 1);
        if (name == "break") {
            ctrl_break();
            continue;
        }
        bool found = false;
        for (const auto &k : extra_keys)
            if (k.name == name) {
                key_word(k.word);
                found = true;
            }
        if (!found) key(name);
    }
}

std::vector<std::string> bbs_name_rows(quor_run &r) {
    auto rows = rows_of(r.read_file("QUORVEL.APP"));
    // A short file gives an empty result instead of an index beyond the rows.
    if (rows.size() < 6) return {};
    return {rows[4], rows[5]};
}

}  // namespace zm_form_test
