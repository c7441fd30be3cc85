// SPDX-License-Identifier: GPL-3.0-or-later
// The 80 x 25 cells as the terminal should show them, and the bytes that turn
// what it shows now into that: only cells that changed, the shortest cursor
// moves, and SGR for what differs from the pen already set.
#pragma once

#include <cstdint>
#include <string>

#include "colour.h"
#include "pc.h"

namespace pc::term {

struct term_cell {
    char32_t glyph = U' ';
    rgb8 fg{170, 170, 170}, bg{};
    int8_t pc_fg = 7, pc_bg = 0;  // the PC text colours, -1 for a picture's colours
    bool blink = false;
    bool operator==(const term_cell &) const = default;
};

struct cursor_state {
    bool visible = false;
    int row = 0, col = 0;
    bool block = false;  // a block (half cell or more), else a thin line
    bool operator==(const cursor_state &) const = default;
};

struct frame {
    term_cell cells[text_rows][text_columns];
    cursor_state cursor;
};

// A text-mode snapshot as cells: code page 437 glyphs, colours through the
// colour table as the attribute controller picks them.
void text_frame(const snapshot &s, frame &out);

// For a terminal that ignores SGR 5: the blinking cells of `f` as the VGA
// shows them in one phase of the blink, their glyph (`shown`) or only their
// background, and no longer marked as blinking. True if `f` has any.
bool blink_phase(frame &f, bool shown);

// What the terminal reads: UTF-8 with today's sequences, or code page 437
// bytes as ANSI-BBS terminals (SyncTERM, NetRunner, the DOS ones) read them:
// 16 colours as SGR 30-37 and 40-47 with bold for the bright ones and blink,
// the cursor moved and the screen erased only as ANSI.SYS did, and nothing
// else (no cursor shape, no synchronized output).
enum class output_profile : uint8_t { unicode, cp437 };

class screen_writer {
public:
    explicit screen_writer(colour_depth depth, output_profile profile = output_profile::unicode)
        : convert_(converter_for(profile == output_profile::cp437 ? colour_depth::basic16 : depth)), profile_(profile) {}

    // The terminal's screen is not what the last frame was (start, resize, a
    // picture): the next frame writes every cell.
    void invalidate();
    // The terminal row that the PC's first row is on (lines from before the
    // run may be above it); every position written is below it.
    void set_top(int row) {
        top_ = row;
        invalidate();
    }
    // The PC row the terminal's cursor is on after draw().
    int row() const { return row_; }
    // The PC's last cell is the terminal's own last one, and the terminal
    // may wrap (and so scroll) at once after writing it: it is never written.
    void keep_last_cell(bool on) { keep_last_cell_ = on; }
    // Appends the bytes that show `f`.
    void draw(const frame &f, std::string &out);
    // Rows [0, rows) of `f` as lines from the cursor on, where the terminal's
    // screen is not the PC's (the last screen at the end, on the normal
    // screen): each row up to its last cell that shows something, the pen
    // reset, CR LF (the terminal scrolls where it must).
    void stream(const frame &f, int rows, std::string &out);

private:
    void move_to(int row, int col, const frame &f, std::string &out);
    void set_pen(const term_cell &c, std::string &out);
    void set_bbs_pen(const term_colour &fg, const term_colour &bg, bool blink, std::string &out);
    void put(const term_cell &c, std::string &out);
    bool same_pen(const term_cell &c);
    term_colour background(const term_cell &c);
    // Runs of one colour are the rule: the last conversion is kept.
    struct memo {
        bool valid = false;
        rgb8 in;
        int8_t pc = 0;
        term_colour out;
    };
    term_colour convert(rgb8 c, int8_t pc, memo &m);

    void glyph(std::string &out, char32_t c) const;
    std::string horizontal(int from, int to) const;

    colour_converter convert_;
    output_profile profile_;
    memo fg_memo_, bg_memo_;
    frame last_{};
    bool all_dirty_ = true;
    // What the terminal has now.
    bool pen_known_ = false;
    term_colour pen_fg_, pen_bg_;
    bool pen_blink_ = false;
    int top_ = 0;
    bool keep_last_cell_ = false;
    bool pos_known_ = false;
    int row_ = 0, col_ = 0;  // col_ == text_columns: stuck at the right margin
    bool visible_known_ = false, visible_ = false;
    bool shape_known_ = false, block_ = false;
};

// CUP to a terminal row and column, both from 0.
std::string cursor_to(int row, int col = 0);

// UTF-8 of a glyph; control characters never go out (a blank instead).
void append_glyph(std::string &out, char32_t c);
// The code page 437 byte of a glyph. The glyphs of the control codes (0x01
// to 0x1F, 0x7F) would act on the terminal as controls, so each goes out as
// the printable character nearest to it.
void append_cp437_glyph(std::string &out, char32_t c);

}  // namespace pc::term
