// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437 ANSI files drawn into an 80 x 25 text screen the way ANSI.SYS
// drew them. Three layers, each talking to the next through one small
// interface: the parser turns bytes into printable bytes, control bytes and
// CSI commands; the state keeps the cursor, the pen attribute and the saved
// cursor and turns those into cell operations; a screen carries them out (the
// virtual PC's text screen, or an off-screen buffer of lines for the viewers).
//
// Every byte stream is accepted: a malformed or unknown sequence is dropped
// whole, and the cursor never leaves the screen.
//
// Art may be wider than the screen (its SAUCE record says so): its rows then
// run on past column 80 and wrap at their own width, and what lies past the
// screen's edge is dropped.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc.h"

namespace ansi {

constexpr int rows = pc::text_rows;
constexpr int columns = pc::text_columns;
constexpr uint8_t default_attr = 0x07;  // light grey on black, what SGR 0 gives

// What the state draws on: 80 x 25 cells.
class screen {
public:
    virtual ~screen() = default;
    virtual void put(int row, int col, pc::cell c) = 0;
    // `count` glyphs from `col` on in one pen; the run never passes the last column.
    virtual void put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr);
    // Blanks columns first..last of `row` in `attr`.
    virtual void erase(int row, int first, int last, uint8_t attr) = 0;
    // Moves every row up by one; the new bottom row is blank in `attr`.
    virtual void scroll_up(uint8_t attr) = 0;
    // Blanks the whole screen (a screen clear).
    virtual void erase_all(uint8_t attr);
    virtual void bell() {}
    virtual void cursor_moved(int /*row*/, int /*col*/) {}
    // The end of a batch of input: whatever the screen held back goes out.
    virtual void flush() {}
};

// One CSI command: ESC [ private-marker? params final.
struct csi_command {
    static constexpr int max_params = 16;
    uint8_t private_marker = 0;  // '<', '=', '>' or '?'; 0 for none
    uint8_t final = 0;
    int count = 0;               // parameters present (an empty one counts)
    std::array<int, max_params> params{};  // -1 where a parameter was left empty

    // Parameter `i`, or `fallback` when it is absent or empty.
    int param(int i, int fallback) const {
        return i < count && params[size_t(i)] >= 0 ? params[size_t(i)] : fallback;
    }
};

class parser_handler {
public:
    virtual ~parser_handler() = default;
    virtual void print(uint8_t ch) = 0;    // a byte to draw as its glyph
    // Bytes to draw one after the other, as print would one at a time (most
    // of a file comes as such runs).
    virtual void print_run(const uint8_t *chars, size_t count) {
        for (size_t i = 0; i < count; ++i) print(chars[i]);
    }
    virtual void control(uint8_t ch) = 0;  // BEL, BS, TAB, LF or CR
    virtual void csi(const csi_command &command) = 0;
};

// Bytes to events. Keeps its place between calls of `feed`, so a file may be
// fed in pieces that split a sequence.
class parser {
public:
    explicit parser(parser_handler &handler) : handler_(handler) {}
    void feed(const uint8_t *data, size_t size);
    void feed(std::string_view bytes) { feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()); }
    // A Ctrl-Z was seen: the rest is a SAUCE record or padding, never drawn.
    bool ended() const { return mode_ == mode::ended; }

private:
    enum class mode { ground, escape, csi, ended };

public:
    // Where the parser stands, to go on from there later (a viewer renders a
    // page again from a point it saved).
    struct saved {
        mode at;
        csi_command command;
        bool malformed, in_param;
    };
    saved save() const { return {mode_, command_, malformed_, in_param_}; }
    void restore(const saved &s) {
        mode_ = s.at;
        command_ = s.command;
        malformed_ = s.malformed;
        in_param_ = s.in_param;
    }

private:
    void ground(uint8_t ch);
    void csi_byte(uint8_t ch);
    void start_csi();

    parser_handler &handler_;
    mode mode_ = mode::ground;
    csi_command command_;
    bool malformed_ = false;     // the sequence runs on to its final byte, then is dropped
    bool in_param_ = false;      // a digit or ';' was seen in the current sequence
};

// Cursor, pen and saved cursor, drawing on a screen.
class state final : public parser_handler {
public:
    explicit state(screen &target, int row = 0, int col = 0);
    void print(uint8_t ch) override { print_run(&ch, 1); }
    void print_run(const uint8_t *chars, size_t count) override;
    void control(uint8_t ch) override;
    void csi(const csi_command &command) override;
    // Columns of a row of the art (80 or more): the place where it wraps.
    void set_width(int width);

    int row() const { return row_; }
    int col() const { return std::min(col_, columns - 1); }  // on the screen
    uint8_t attr() const { return attr_; }
    // Takes the cursor where somebody else left it (the PC's console writes
    // at the PC's cursor, wherever a program put it), telling nobody.
    void place(int row, int col);

    struct saved {
        int width, row, col, saved_row, saved_col;
        uint8_t attr;
        bool wrap;
    };
    saved save() const { return {width_, row_, col_, saved_row_, saved_col_, attr_, wrap_}; }
    void restore(const saved &s) {
        width_ = s.width;
        row_ = s.row;
        col_ = s.col;
        saved_row_ = s.saved_row;
        saved_col_ = s.saved_col;
        attr_ = s.attr;
        wrap_ = s.wrap;
    }

private:
    void move_to(int row, int col);
    void line_feed();
    void select_graphic_rendition(const csi_command &command);
    void erase_display(int mode);
    void erase_line(int mode);
    void set_mode(int mode, bool set);

    screen &screen_;
    int width_ = columns;
    int row_ = 0, col_ = 0;  // col_ may lie past the screen in wide art
    int saved_row_ = 0, saved_col_ = 0;
    uint8_t attr_ = default_attr;
    bool wrap_ = true;  // off: the cursor stays in the last column, text overwrites it
};

// Parser and state together: what a program feeds its file to.
class renderer {
public:
    explicit renderer(screen &target, int row = 0, int col = 0)
        : screen_(target), state_(target, row, col), parser_(state_) {}
    renderer(const renderer &) = delete;
    renderer &operator=(const renderer &) = delete;
    void set_width(int width) { state_.set_width(width); }
    void feed(std::string_view bytes) {
        parser_.feed(bytes);
        screen_.flush();
    }
    bool ended() const { return parser_.ended(); }
    int row() const { return state_.row(); }
    int col() const { return state_.col(); }
    uint8_t attr() const { return state_.attr(); }
    // Parser and state (not the screen) as they stand, to go on from later.
    struct saved {
        parser::saved of_parser;
        state::saved of_state;
    };
    saved save() const { return {parser_.save(), state_.save()}; }
    void restore(const saved &s) {
        parser_.restore(s.of_parser);
        state_.restore(s.of_state);
    }

private:
    screen &screen_;
    state state_;
    parser parser_;
};

// The virtual PC's text screen. The PC's cursor follows the state's. Changes
// collect in a copy of the screen and go to the PC at each flush as one run of
// cells with the cursor, one service for a whole screen of art.
class pc_screen : public screen {
public:
    explicit pc_screen(pc::machine &m) : m_(m) {}
    void put(int row, int col, pc::cell c) override;
    void put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr) override;
    void erase(int row, int first, int last, uint8_t attr) override;
    void scroll_up(uint8_t attr) override;
    void erase_all(uint8_t attr) override;
    void bell() override;
    void cursor_moved(int row, int col) override;
    void flush() override;

protected:
    pc::machine &m_;

private:
    pc::cell *at(int row, int col);  // in the copy, read from the PC at first use
    void changed(int first, int last);

    std::array<pc::cell, rows * columns> copy_;
    bool loaded_ = false;
    int top_ = 0;  // the row of the copy that is the screen's first
    int first_changed_ = rows * columns, last_changed_ = -1;  // cell indices
    int cursor_row_ = -1, cursor_col_ = -1;  // -1: not moved since the last flush
};

using line = std::array<pc::cell, columns>;

// The lines of a document, each kept only up to its last cell that is not a
// plain blank (a space in grey on black), so that a file of short lines costs
// little more than the file itself.
class document_lines {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    line operator[](size_t i) const;  // all 80 cells
    line back() const { return (*this)[size() - 1]; }
    void push_back(const line &l);
    void pop_back();
    void reserve(size_t cells, size_t lines) {
        cells_.reserve(cells);
        ends_.reserve(lines);
    }

private:
    std::vector<pc::cell> cells_;
    std::vector<size_t> ends_;  // where each line's cells end in cells_
};

// An off-screen screen whose rows, as they scroll off the top, are kept as the
// lines of a document, for the viewers. A screen clear keeps what was drawn
// before it as lines too: it starts a new page of the document rather than
// wiping one that nobody has seen. A viewer that keeps only some of the lines
// takes them as they come (`keep`).
class line_buffer : public screen {
public:
    explicit line_buffer(size_t max_lines = 10000);
    void put(int row, int col, pc::cell c) override;
    void put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr) override;
    void erase(int row, int first, int last, uint8_t attr) override;
    void scroll_up(uint8_t attr) override;
    void erase_all(uint8_t attr) override;

    // Room for a document from `bytes` of input, as most files fill it: no
    // copies while it grows.
    void expect(size_t bytes) { lines_.reserve(bytes, bytes / 32); }
    // More lines came than `max_lines`: the document stops there.
    bool full() const { return full_; }
    size_t kept() const { return left_; }  // lines that left the live rows
    const line &live_row(int row) const { return live_[size_t((top_ + row) % rows)]; }
    // The document: the lines kept so far, then the live rows up to the last
    // one that shows anything or holds the cursor past its first column;
    // trailing blank lines dropped. The lines move out: the buffer is left empty.
    document_lines take_document(int cursor_row, int cursor_col);

    // The live rows, to go on from later.
    struct saved_rows {
        std::array<line, rows> live;
        int top;
    };
    saved_rows save_rows() const { return {live_, top_}; }
    void restore_rows(const saved_rows &s) {
        live_ = s.live;
        top_ = s.top;
    }
    // The last live row that shows anything or holds the cursor past its
    // first column: where a document's last lines end.
    int last_row(int cursor_row, int cursor_col) const;

protected:
    // A line that leaves the live rows: kept as the document's next line.
    virtual void keep(const line &l);

private:
    int last_used_row() const;

    size_t left_ = 0;
    size_t max_lines_;
    bool full_ = false;
    document_lines lines_;
    line &live(int row) { return live_[size_t((top_ + row) % rows)]; }

    std::array<line, rows> live_;  // a ring: a scroll moves where the top is, not the rows
    int top_ = 0;
};

// A cell that shows nothing: a blank glyph on the black background.
inline bool is_blank(pc::cell c) { return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && (c.attr & 0x70) == 0; }
bool is_blank(const line &l);

// Where the run of glyphs from `at` ends: at the first control byte that
// acts (BEL, BS, TAB, LF, CR), ESC or Ctrl-Z; `size` if none.
size_t run_end(const uint8_t *data, size_t at, size_t size);

}  // namespace ansi
