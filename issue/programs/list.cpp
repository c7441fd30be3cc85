// SPDX-License-Identifier: GPL-3.0-or-later
// list.com FILE: a file as lines that scroll, with a search.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "display.h"
#include "line_pacer.h"

namespace {

using zm_display::action;
using zm_display::segment;

// Shows a document in a window between a header and a footer row, and lets keys scroll and search
// it. The run loop redraws everything, reads one key and changes the state that the next drawing
// uses. A new search goes through ask, which sets the text, then search, which calls find and
// moves the window if needed; the next draw paints the hit and the note they leave. The loop is
// left only by finishing the program.
constexpr std::string_view program = "list.com";
constexpr int header_row = 0;
constexpr int window_top = 1;
constexpr int window_rows = pc::text_rows - 2;
constexpr int footer_row = pc::text_rows - 1;
constexpr uint8_t bar_attr = 0x30;        // black on cyan
constexpr uint8_t bar_key_attr = 0x3F;    // white on cyan
constexpr uint8_t bar_note_attr = 0x3E;   // yellow on cyan: a search result
constexpr uint8_t prompt_attr = 0x1F;     // white on blue
constexpr uint8_t found_attr = 0x70;      // black on light grey
// With the 7 characters of the label before it, the cursor gets no further than column 67.
constexpr size_t max_search = 60;

constexpr zm_display::key_binding keys[] = {
    {"up", action::line_up},   {"down", action::line_down}, {"pgup", action::page_up}, {"pgdn", action::page_down},
    {"home", action::top},     {"end", action::bottom},     {"esc", action::quit},     {"q", action::quit},
    {"/", action::find},       {"f", action::find},         {"n", action::find_next},
};

constexpr segment help[] = {
    {" \x18\x19", bar_key_attr}, {" ", bar_attr}, {"PgUp", bar_key_attr}, {" ", bar_attr},
    {"PgDn", bar_key_attr},      {" ", bar_attr}, {"Home", bar_key_attr}, {" ", bar_attr},
    {"End", bar_key_attr},       {" Scroll  ", bar_attr}, {"/", bar_key_attr}, {" or ", bar_attr},
    {"F", bar_key_attr},         {" Find  ", bar_attr},   {"N", bar_key_attr}, {" Next  ", bar_attr},
    {"Esc", bar_key_attr},       {" or ", bar_attr},      {"Q", bar_key_attr}, {" Return", bar_attr},
};

// Both count from 0; the line is raised by 1 when shown to the reader.
struct match {
    size_t line = 0;
    int col = 0;
};

// Folds A to Z only, so accented letters and line-drawing glyphs must match byte for byte.
char fold(uint8_t ch) { return char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); }

bool matches_at(const ansi::line &l, int col, std::string_view text) {
    // A match must fit on one line; this also keeps the index below inside the row.
    if (col + int(text.size()) > ansi::columns) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (fold(l[size_t(col) + i].ch) != fold(uint8_t(text[i]))) return false;
    return true;
}

// The first match at or after (line, col), going on from the top when the end
// is reached; `wrapped` tells that it did.
std::optional<match> find(zm_display::document &doc, std::string_view text, match from, bool &wrapped) {
    wrapped = false;
    // An empty document would make the modulo below divide by zero.
    if (doc.size() == 0 || text.empty()) return std::nullopt;
    for (size_t step = 0; step <= doc.size(); ++step) {
        size_t n = (from.line + step) % doc.size();
        if (from.line + step >= doc.size()) wrapped = true;
        int first = step == 0 ? from.col : 0;
        int end = step == doc.size() ? from.col : ansi::columns;  // back at the start line: only what lies before
        ansi::line l = doc.line(n);
        for (int c = first; c < end; ++c)
            if (matches_at(l, c, text)) return match{n, c};
    }
    return std::nullopt;
}

class lister {
public:
    lister(pc::machine &m, zm_display::paged_file file, const zm_display::paced_page *first, std::string name,
           std::string caption)
        : m_(m), doc_(std::move(file), first), name_(std::move(name)), caption_(std::move(caption)) {}

    [[noreturn]] void run() {
        // A long file's first page at once, its line count when the whole
        // file is read; a short one is counted first and drawn once.
        if (!doc_.short_text()) {
            zm_display::draw_window(m_, doc_, 0, window_top, window_rows);
            draw_header(std::nullopt);
            zm_display::fill_row(m_, footer_row, bar_attr);
            zm_display::put_segments(m_, footer_row, 0, help);
            if (!doc_.complete()) zm_display::show_now(m_);
        }
        size_t total = doc_.size();
        // The largest top_ that still fills the window: with 23 rows, 100 lines give 77. A text
        // that fits gives 0, where the unsigned subtraction would wrap round.
        last_top_ = total > window_rows ? total - window_rows : 0;
        for (;;) {
            draw();
            uint16_t word = m_.read_key();
            // Cleared after the key and before the switch, so a note lasts for one wait and a
            // search below can leave a new one.
            note_.clear();
            switch (zm_display::lookup(keys, word)) {
            case action::quit: zm_display::finish(m_, 0);
            // top_ is unsigned, so it is compared before the subtraction; a clamp afterwards would
            // come too late.
            case action::line_up: top_ = top_ > 0 ? top_ - 1 : 0; break;
            case action::line_down: top_ = std::min(top_ + 1, last_top_); break;
            case action::page_up: top_ = top_ > window_rows ? top_ - window_rows : 0; break;
            case action::page_down: top_ = std::min(top_ + window_rows, last_top_); break;
            case action::top: top_ = 0; break;
            case action::bottom: top_ = last_top_; break;
            case action::find:
                if (ask()) search({top_, 0});
                break;
            case action::find_next:
                if (search_.empty()) {
                    if (ask()) search({top_, 0});
                } else {
                    // Starts one column past the last hit, wherever the window has scrolled to, so
                    // overlapping matches count: "aa" in "aaa" is found at 0, then at 1. If the
                    // text occurs just once, find comes round to the same place and reports the
                    // wrap.
                    search(found_ ? match{found_->line, found_->col + 1} : match{top_, 0});
                }
                break;
            default: break;
            }
        }
    }

private:
    void draw() {
        zm_display::draw_window(m_, doc_, top_, window_top, window_rows);
        if (found_ && found_->line >= top_ && found_->line < top_ + window_rows)
            for (size_t i = 0; i < search_.size(); ++i) {
                int row = window_top + int(found_->line - top_), col = found_->col + int(i);
                // The glyph is read back from the screen and only its colour changes, so this has
                // to follow draw_window.
                pc::cell c = m_.read_cell(row, col);
                m_.write_cell(row, col, {c.ch, found_attr});
            }

        draw_header(doc_.size());

        zm_display::fill_row(m_, footer_row, bar_attr);
        if (!note_.empty())
            zm_display::put_text(m_, footer_row, 1, note_, bar_note_attr);
        else
            zm_display::put_segments(m_, footer_row, 0, help);
    }

    // `total`: none while the rest of the file is still being read.
    void draw_header(std::optional<size_t> total) {
        zm_display::fill_row(m_, header_row, bar_attr);
        zm_display::put_text(m_, header_row, 0, " " + name_, bar_key_attr);
        char where[64] = " ";
        if (total && *total == 0)
            std::snprintf(where, sizeof where, "empty ");
        else if (total)
            std::snprintf(where, sizeof where, "Line %zu of %zu%s ", top_ + 1, *total, doc_.cut() ? "+" : "");
        std::string_view w = where;
        zm_display::put_text(m_, header_row, pc::text_columns - int(w.size()), w, bar_attr);
        // The art's title and author between, as far as they fit.
        int caption_col = int(name_.size()) + 2, room = pc::text_columns - int(w.size()) - 1 - caption_col;
        // A long name can make the room negative, so it is tested before the cast to size_t. An
        // 8-character name puts the caption at column 10, one blank after the name.
        if (!caption_.empty() && room > 4)
            zm_display::put_text(m_, header_row, caption_col, zm_display::shown_name("\xB3 " + caption_, size_t(room)),
                                 bar_attr);
    }

    // The search text, typed on the bottom row; false when given up.
    bool ask() {
        constexpr std::string_view label = " Find: ";
        std::string text;
        m_.set_cursor_shape(pc::cursor_underline);
        for (;;) {
            zm_display::fill_row(m_, footer_row, prompt_attr);
            zm_display::put_text(m_, footer_row, 0, std::string(label) + text, prompt_attr);
            m_.set_cursor(footer_row, int(label.size() + text.size()));
            uint16_t word = m_.read_key();
            uint8_t ch = pc::key_char(word);
            if (word == pc::key_break) zm_display::finish(m_, 0);
            // Enter on an empty text gives up like Esc. search_ and found_ are untouched, so N
            // still carries on with the earlier search.
            if (ch == 27 || (ch == 13 && text.empty())) break;
            if (ch == 13) {
                search_ = text;
                // The old place belongs to the old text: kept, it would be highlighted over the
                // new text's length if the new search failed, and N would start from it.
                found_.reset();
                m_.set_cursor_shape(pc::cursor_hidden);
                return true;
            }
            if (ch == 8) {
                if (!text.empty()) text.pop_back();
            } else if (ch >= 0x20 && ch != 0x7F && ch != 0xE0 && text.size() < max_search) {
                text += char(ch);
            }
        }
        m_.set_cursor_shape(pc::cursor_hidden);
        return false;
    }

    // A miss changes only the note and leaves the window where it is.
    void search(match from) {
        bool wrapped = false;
        auto hit = find(doc_, search_, from, wrapped);
        std::string shown = zm_display::shown_name(search_, 40);
        if (!hit) {
            note_ = "Not found: " + shown;
            m_.bell();
            return;
        }
        found_ = hit;
        if (hit->line < top_ || hit->line >= top_ + window_rows) top_ = std::min(hit->line, last_top_);
        char line_no[32];
        std::snprintf(line_no, sizeof line_no, " on line %zu", hit->line + 1);
        note_ = "Found " + shown + line_no + (wrapped ? " (from the top)" : "");
    }

    pc::machine &m_;
    zm_display::document doc_;
    std::string name_;
    std::string caption_;  // from the file's SAUCE record
    // top_ stays between 0 and last_top_, which is set once the lines are counted.
    size_t top_ = 0, last_top_ = 0;
    std::string search_;
    // Where search_ was last found; the two must belong together, as draw takes the length from
    // search_.
    std::optional<match> found_;
    std::string note_;  // the result of a search, shown until the next key
};

}  // namespace

int main(int argc, char **argv) {
    pc::machine &m = zm_display::start();
    zm_display::paged_file file = zm_display::paged_file_from_arguments(m, program, argc, argv);
    zm_display::hide_cursor(m);
    zm_display::use_colours_of(m, file.art(), true);
    // Taken from the file before it is moved into the lister below.
    std::string caption = zm_display::caption(file.art(), 60);
    // The lister is given its address, so it has to live as long as run does.
    zm_display::paced_page first{m, window_top, window_rows};  // at the line's speed, if the PC has one
    lister(m, std::move(file), &first, zm_display::shown_name(argv[1], 40), std::move(caption)).run();
}
