// SPDX-License-Identifier: GPL-3.0-or-later
#include "application.h"

#include <string_view>

#include "console.h"
#include "output_file.h"

namespace form {

namespace {

// Code page 437 bytes of the decoration.
#define MIDDLE_DOT "\xFA"
#define BULLET "\xF9"
#define LIGHT_HORIZONTAL "\xC4"
#define DOUBLE_HORIZONTAL "\xCD"
#define LIGHT_VERTICAL "\xB3"
#define UP_AND_RIGHT "\xC0"
#define DOWN_AND_RIGHT "\xDA"

// A decoration row as runs: `text` repeated `count` times.
struct run {
    int count;
    std::string_view text;
};

constexpr run title_row[] = {
    {2, " "}, {1, MIDDLE_DOT}, {2, " "}, {1, BULLET}, {2, " "}, {1, LIGHT_HORIZONTAL}, {3, " "},
    {3, LIGHT_HORIZONTAL}, {2, " "}, {8, LIGHT_HORIZONTAL}, {3, DOUBLE_HORIZONTAL},
    {1, "[ Quorvel Application ]"}, {3, DOUBLE_HORIZONTAL}, {9, LIGHT_HORIZONTAL}, {2, " "},
    {3, LIGHT_HORIZONTAL}, {3, " "}, {1, LIGHT_HORIZONTAL}, {2, " "}, {1, BULLET}, {2, " "}, {1, MIDDLE_DOT},
};
constexpr run bbs_heading_row[] = {{3, " "}, {1, LIGHT_VERTICAL}, {1, " "}, {1, "BBS Information:"}};
constexpr run sysop_heading_row[] = {{3, " "}, {1, LIGHT_VERTICAL}, {1, " "}, {1, "SysOp's Information:"}};
constexpr run heading_underline_row[] = {
    {3, " "}, {1, UP_AND_RIGHT}, {4, DOUBLE_HORIZONTAL}, {5, LIGHT_HORIZONTAL}, {1, " "}, {2, LIGHT_HORIZONTAL},
    {2, " "}, {1, LIGHT_HORIZONTAL}, {2, " "}, {1, BULLET}, {3, " "}, {1, MIDDLE_DOT},
};
constexpr run box_top_row[] = {
    {1, DOWN_AND_RIGHT}, {24, DOUBLE_HORIZONTAL}, {28, LIGHT_HORIZONTAL}, {1, " "}, {7, LIGHT_HORIZONTAL},
    {1, " "}, {2, LIGHT_HORIZONTAL}, {2, " "}, {1, BULLET}, {4, " "}, {1, MIDDLE_DOT},
};

template <size_t n>
void write_runs(const run (&runs)[n]) {
    for (const auto &r : runs)
        for (int i = 0; i < r.count; ++i) file_print_text(r.text);
    file_print_line("");
}

// The right part of a field row starts in column 45.
constexpr int right_part_column = 45;

// A row of two fields: "label[answer]", tab, "label[answer]".
struct field_row {
    std::string_view left_label;
    std::string application_answers::*left;
    std::string_view right_label;
    std::string application_answers::*right;
};
constexpr field_row bbs_rows[] = {
    {"    BBS Name: [", &application_answers::bbs_name, "BBS Number: [", &application_answers::bbs_phone_number},
    {"    BBS Speed: [", &application_answers::maximum_bbs_speed, "BBS Hours: [", &application_answers::bbs_hours},
};
// Fields paired only on paper: the WWIVnet address beside the alias, the
// ICEnet address beside the real name, the voice phone beside the street.
constexpr field_row sysop_rows[] = {
    {"    SysOp's Alias: [", &application_answers::sysop_alias, "WWIVnet [", &application_answers::wwivnet_address},
    {"    SysOp's Real Name: [", &application_answers::sysop_real_name, "ICEnet [", &application_answers::icenet_address},
    {"    Address : [", &application_answers::street_address, "Voice Phone: [", &application_answers::sysop_voice_phone},
};

void write_left_part(std::string_view label, const std::string &answer) {
    file_print_text(label);
    file_print_text(answer);
    file_print_text("]");
}

template <size_t n>
void write_field_rows(const application_answers &a, const field_row (&rows)[n]) {
    for (const auto &r : rows) {
        write_left_part(r.left_label, a.*r.left);
        file_tab(right_part_column);
        file_print_text(r.right_label);
        file_print_text(a.*r.right);
        file_print_line("]");
    }
}

// The lower part of the box: where the application goes. Each row is an
// edge character, then in the left column an alias ending in column 17 and an
// address from column 19, then in the right column an alias from column 49
// and an address from column 62. Row 17 says "Return to " before the first
// alias and "or" in columns 39-40. A row ends after its last entry.
struct return_row {
    std::string_view edge;
    std::string_view left_alias, left_address;
    std::string_view right_alias, right_address;
};
// The editors first: Mara Quill (as Quill) and Dex Holloway.
constexpr return_row return_rows[] = {
    {LIGHT_VERTICAL, "Quill", "1@1100 Quorvel", "Ember", "4@1100 Quorvel"},
    {BULLET, "", "12@4410 WWIVnet", "", "9@2200 ICEnet"},
    {MIDDLE_DOT, "Dex Holloway", "3@1100 Quorvel", "Juno Vane", "6@1100 Quorvel"},
    {" ", "", "7@220 ICEnet", "", "8@4410 WWIVnet"},
    {" ", "Sable", "5@1100 Quorvel", "Tobin Rask", "2@1100 Quorvel"},
    {" ", "", "33@4410 WWIVnet", "", ""},
};
constexpr std::string_view return_lead = " Return to ";  // after the edge on the first row
constexpr std::string_view return_or = "or";
constexpr int left_alias_end = 17, left_address_column = 19, or_column = 39;
constexpr int right_alias_column = 49, right_address_column = 62;
// The last row ends in blanks up to column 38, under the list's left half.
constexpr int last_row_length = 38;

void pad_to(std::string &row, int column) {
    while (int(row.size()) < column - 1) row += ' ';
}

std::string return_row_text(const return_row &r, bool first, bool last) {
    std::string row(r.edge);
    if (first) row += return_lead;
    pad_to(row, left_alias_end + 1 - int(r.left_alias.size()));
    row += r.left_alias;
    pad_to(row, left_address_column);
    row += r.left_address;
    if (first) {
        pad_to(row, or_column);
        row += return_or;
    }
    if (!r.right_alias.empty()) {
        pad_to(row, right_alias_column);
        row += r.right_alias;
    }
    if (!r.right_address.empty()) {
        pad_to(row, right_address_column);
        row += r.right_address;
    }
    if (last) pad_to(row, last_row_length + 1);
    return row;
}

void write_return_block() {
    constexpr size_t n = std::size(return_rows);
    for (size_t i = 0; i < n; ++i) file_print_line(return_row_text(return_rows[i], i == 0, i == n - 1));
}

void progress_dot() { print_text("."); }

}  // namespace

void write_application(const application_answers &a) {
    write_runs(title_row);
    file_print_line("");
    write_runs(bbs_heading_row);
    write_runs(heading_underline_row);
    write_field_rows(a, bbs_rows);
    progress_dot();
    file_print_line("");
    write_runs(sysop_heading_row);
    write_runs(heading_underline_row);
    write_field_rows(a, sysop_rows);
    progress_dot();
    write_left_part("    City    : [", a.city);
    file_tab(right_part_column);
    std::string answer = upper_case(a.long_distance);
    if (answer == "Y")
        file_print_line("Can call Long Distance");
    else if (answer == "N")
        file_print_line("Cannot call Long Distance");
    write_left_part("    State   : [", a.state);
    file_print_line("");
    progress_dot();
    file_print_line("");
    write_runs(box_top_row);
    write_return_block();
}

}  // namespace form
