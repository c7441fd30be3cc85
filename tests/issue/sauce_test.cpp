// SPDX-License-Identifier: GPL-3.0-or-later
// The SAUCE record: found with or without the Ctrl-Z before it, its comments
// left out of the text, its fields read; anything else is text.
#include <gtest/gtest.h>

#include "sauce.h"
#include "sauce_record.h"

namespace {

using zm_test::sauce_fields;
using zm_test::sauce_record;

struct sauce_case {
    const char *name;
    std::string file;
    // Bytes of the file that are to be shown: the record, its comments and the Ctrl-Z before them
    // do not count.
    size_t text_size;
    bool has_record;
    // The defaults serve the rows without a record, where the test never looks at these fields.
    std::string title = {}, author = {};
    int width = 0;
    bool ice = false;
};

const std::string art = "\x1b[1;33mart\r\n";
const std::string record = sauce_record({"Zephrin Menu", "Kel", "Quorvel"});

// Stays below art and record, since objects in one file are initialised in the order they are
// defined. art is 12 bytes, so a record after it gives a text size of 12, with the Ctrl-Z or
// without.
const sauce_case cases[] = {
    {"no record", art, art.size(), false},
    {"empty file", "", 0, false},
    {"record after Ctrl-Z", art + "\x1a" + record, art.size(), true, "Zephrin Menu", "Kel", 80},
    {"record without Ctrl-Z", art + record, art.size(), true, "Zephrin Menu", "Kel", 80},
    {"record alone", record, 0, true, "Zephrin Menu", "Kel", 80},
    {"comments before the record", art + "\x1a" + sauce_record({"T", "A", "", 80, false, 2}), art.size(), true, "T",
     "A", 80},
    {"a comment count without its block", art + sauce_record({"T", "A", "", 80, false, 0}).replace(104, 1, "\x03"),
     art.size(), true, "T", "A", 80},
    {"iCE colours and a width of 160", art + "\x1a" + sauce_record({"Wide", "", "", 160, true}), art.size(), true,
     "Wide", "", 160, true},
    {"blank fields, NUL padding", art + sauce_record({"", "", ""}).replace(7, 35, std::string(35, '\0')), art.size(),
     true, "", "", 80},
    {"the width of a picture type is not the text's", art + sauce_record({"P", "", "", 640, true, 0, 2, 0}),
     art.size(), true, "P", "", 0, false},
    {"binary text keeps its iCE flag", art + sauce_record({"B", "", "", 160, true, 0, 5, 80}), art.size(), true, "B",
     "", 0, true},
    {"a mark that is not at the end", record + art, record.size() + art.size(), false},
    {"too short to hold a record", "SAUCE00", 7, false},
};

class sauce_split : public testing::TestWithParam<sauce_case> {};

TEST_P(sauce_split, reads_the_record_and_leaves_the_text) {
    const auto &c = GetParam();
    zm_display::art_file f = zm_display::split_sauce(c.file);
    EXPECT_EQ(f.text_size, c.text_size);
    // An assertion that ends the test, because the checks below read through info and need it to
    // be there.
    ASSERT_EQ(f.info.has_value(), c.has_record);
    if (!f.info) return;
    EXPECT_EQ(f.info->title, c.title);
    EXPECT_EQ(f.info->author, c.author);
    EXPECT_EQ(f.info->width, c.width);
    EXPECT_EQ(f.info->ice_colours, c.ice);
}

// Blanks and punctuation turn into underscores, so two cases must differ in more than those to get
// separate test names.
INSTANTIATE_TEST_SUITE_P(table, sauce_split, testing::ValuesIn(cases), [](const auto &info) {
    std::string n;
    // The cast matters: isalnum is undefined for a negative char.
    for (const char *p = info.param.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
    return n;
});

}  // namespace
