// SPDX-License-Identifier: GPL-3.0-or-later
// view.com FILE: an article a page at a time, with a status line.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "display.h"
#include "line_pacer.h"

namespace {

using zm_display::action;

// Pages through a rendered document, with the bottom row kept for position and key help. main
// loads and renders the file, picks a name for it, then loops: draw the window from the top line,
// draw the status line, read a key, move the top line. That top line is the loop's only changing
// state, and it stays between 0 and last_top.
constexpr std::string_view program = "view.com";
constexpr int window_rows = pc::text_rows - 1;  // the last row is the status line
constexpr int status_row = pc::text_rows - 1;
constexpr uint8_t status_attr = 0x1F;  // white on blue
constexpr uint8_t status_key_attr = 0x1E;  // yellow on blue

constexpr zm_display::key_binding keys[] = {
    {"up", action::line_up},     {"down", action::line_down}, {"pgup", action::page_up},
    {"pgdn", action::page_down}, {"space", action::page_down}, {"home", action::top},
    {"end", action::bottom},     {"esc", action::quit},       {"q", action::quit},
};

// The status line's key help, right-aligned.
constexpr zm_display::segment help[] = {
    {"PgUp", status_key_attr}, {" ", status_attr}, {"PgDn", status_key_attr}, {" ", status_attr},
    {"\x18\x19", status_key_attr}, {" ", status_attr}, {"Home", status_key_attr}, {" ", status_attr},
    {"End", status_key_attr}, {"  ", status_attr}, {"Esc", status_key_attr}, {" Return ", status_attr},
};

// `total`: none while the rest of the file is still being read (the first
// page shows before that).
void draw_status(pc::machine &m, const std::string &name, size_t top, std::optional<size_t> total, bool cut) {
    zm_display::fill_row(m, status_row, status_attr);
    std::string left = " " + name;
    if (total) {
        char where[96];
        size_t last = std::min(top + window_rows, *total);
        if (*total == 0)
            std::snprintf(where, sizeof where, "empty");
        else
            std::snprintf(where, sizeof where, "Lines %zu-%zu of %zu%s", top + 1, last, *total, cut ? "+" : "");
        const char *part = top == 0 && last == *total ? "All" : top == 0 ? "Top" : last == *total ? "End" : nullptr;
        char percent[32];
        if (!part) std::snprintf(percent, sizeof percent, "%zu%%", last * 100 / *total);
        left += std::string("  \xB3 ") + where + "  \xB3 " + (part ? part : percent);
    }
    zm_display::put_text(m, status_row, 0, left, status_attr);
    int col = pc::text_columns - zm_display::width_of(help);
    if (col > int(left.size())) zm_display::put_segments(m, status_row, col, help);  // a long name leaves no room
}

}  // namespace

int main(int argc, char **argv) {
    pc::machine &m = zm_display::start();
    zm_display::paged_file file = zm_display::paged_file_from_arguments(m, program, argc, argv);
    std::string name = zm_display::caption(file.art(), 40);  // the art's own title and author, where it has them
    if (name.empty()) name = zm_display::shown_name(argv[1], 24);
    zm_display::use_colours_of(m, file.art(), true);
    zm_display::hide_cursor(m);
    zm_display::paced_page first{m, 0, window_rows};  // at the line's speed, if the PC has one
    zm_display::document doc(std::move(file), &first);

    // A long file's first page at once, its line count when the whole file
    // is read; a short one is counted first and drawn once.
    if (!doc.short_text()) {
        zm_display::draw_window(m, doc, 0, 0, window_rows);
        draw_status(m, name, 0, std::nullopt, false);
        if (!doc.complete()) zm_display::show_now(m);
    }
    size_t total = doc.size();
    size_t last_top = total > window_rows ? total - window_rows : 0;
    size_t top = 0;
    for (;;) {
        zm_display::draw_window(m, doc, top, 0, window_rows);
        draw_status(m, name, top, total, doc.cut());
        switch (zm_display::lookup(keys, m.read_key())) {
        case action::quit: zm_display::finish(m, 0);
        case action::line_up: top = top > 0 ? top - 1 : 0; break;
        case action::line_down: top = std::min(top + 1, last_top); break;
        case action::page_up: top = top > window_rows ? top - window_rows : 0; break;
        case action::page_down: top = std::min(top + window_rows, last_top); break;
        case action::top: top = 0; break;
        case action::bottom: top = last_top; break;
        default: break;
        }
    }
}
