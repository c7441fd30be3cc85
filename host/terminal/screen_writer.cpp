// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen_writer.h"

#include "key_decoder.h"

namespace pc::term {

namespace {

// The cheapest of several ways to get somewhere, built into `best`.
void consider(std::string &best, bool &have, std::string candidate) {
    if (!have || candidate.size() < best.size()) {
        best = std::move(candidate);
        have = true;
    }
}


std::string forward(int n) { return n == 0 ? "" : n == 1 ? "\e[C" : "\e[" + std::to_string(n) + "C"; }

// Along the row: the shortest of CHA (where the terminal knows it), the
// relative moves and CR.
std::string horizontal_move(int from, int to, bool absolute) {
    if (from == to) return {};
    if (to == 0) return "\r";
    std::string best = to > from ? forward(to - from)
                       : from - to <= 3 ? std::string(size_t(from - to), '\b')
                                        : "\e[" + std::to_string(from - to) + "D";
    if (absolute) {
        std::string cha = "\e[" + std::to_string(to + 1) + "G";
        if (cha.size() < best.size()) best = cha;
    }
    if (to < from) {
        std::string via_cr = "\r" + forward(to);
        if (via_cr.size() < best.size()) best = via_cr;
    }
    return best;
}

// What an ANSI-BBS terminal is sent in place of the glyphs of the control
// codes 0x00 to 0x1F (by code) and 0x7F (last): the nearest printable one.
constexpr char control_glyph_stand_ins[33] = {
    ' ', 'o', 'o', '*', '*', '*', '*', '\xF9', '\xDB', 'o', '\xDB', 'o', 'o', 'd', 'd', '*',  // 00 blank .. 0F sun
    '>', '<', '|', '!', 'P', 'S', '\xDC', '|', '^', 'v', '>', '<', '\xC0', '-', '^', 'v',     // 10 pointer .. 1F triangle
    '^',                                                                                    // 7F house
};

}  // namespace

std::string cursor_to(int row, int col) {
    if (row == 0 && col == 0) return "\e[H";
    std::string s = "\e[" + std::to_string(row + 1);
    if (col != 0) s += ";" + std::to_string(col + 1);
    return s + "H";
}

void append_cp437_glyph(std::string &out, char32_t c) {
    if (c >= 0x20 && c < 0x7F) {
        out += char(c);
        return;
    }
    if (uint8_t b = unicode_to_cp437(c)) {
        out += char(b);
        return;
    }
    for (int i = 0; i < 0x20; ++i)
        if (cp437_to_unicode(uint8_t(i)) == c) {
            out += control_glyph_stand_ins[i];
            return;
        }
    out += c == cp437_to_unicode(0x7F) ? control_glyph_stand_ins[32] : '?';
}

void append_glyph(std::string &out, char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = U' ';
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void text_frame(const snapshot &s, frame &out) {
    rgb8 colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = to_rgb8(s.dac[text_dac_index(uint8_t(i))]);
    for (int r = 0; r < text_rows; ++r)
        for (int c = 0; c < text_columns; ++c) {
            const cell &src = s.text[r][c];
            term_cell &t = out.cells[r][c];
            t.glyph = cp437_to_unicode(src.ch);
            t.pc_fg = int8_t(src.attr & 0x0F);
            // With blink off, bit 7 is the fourth bit of the background.
            t.pc_bg = int8_t((src.attr >> 4) & (s.blink_enabled ? 0x07 : 0x0F));
            t.fg = colours[t.pc_fg];
            t.bg = colours[t.pc_bg];
            t.blink = s.blink_enabled && (src.attr & 0x80) != 0;
        }
    int start = s.shape.start & 0x1F, end = s.shape.end & 0x1F;
    out.cursor.visible = !s.shape.hidden() && start <= end;
    out.cursor.block = end - start + 1 >= 6;
    out.cursor.row = s.cursor_row;
    out.cursor.col = s.cursor_col < text_columns ? s.cursor_col : text_columns - 1;
}

bool blink_phase(frame &f, bool shown) {
    bool any = false;
    for (auto &row : f.cells)
        for (term_cell &c : row) {
            if (!c.blink) continue;
            any = true;
            c.blink = false;
            if (shown) continue;
            c.glyph = U' ';
            c.fg = c.bg;
            c.pc_fg = c.pc_bg;
        }
    return any;
}

void screen_writer::invalidate() {
    all_dirty_ = true;
    pen_known_ = false;
    pos_known_ = false;
    visible_known_ = shape_known_ = false;
}

term_colour screen_writer::convert(rgb8 c, int8_t pc, memo &m) {
    if (!m.valid || !(m.in == c) || m.pc != pc) m = {true, c, pc, convert_(c, pc)};
    return m.out;
}

term_colour screen_writer::background(const term_cell &c) {
    term_colour bg = convert(c.bg, c.pc_bg, bg_memo_);
    if (profile_ == output_profile::cp437) bg.v[0] &= 7;  // a bright background is the blink bit on these terminals
    return bg;
}

bool screen_writer::same_pen(const term_cell &c) {
    return pen_known_ && pen_blink_ == c.blink && pen_fg_ == convert(c.fg, c.pc_fg, fg_memo_) && pen_bg_ == background(c);
}

void screen_writer::set_pen(const term_cell &c, std::string &out) {
    term_colour fg = convert(c.fg, c.pc_fg, fg_memo_), bg = background(c);
    if (profile_ == output_profile::cp437) {
        set_bbs_pen(fg, bg, c.blink, out);
        return;
    }
    std::string params;
    auto add = [&params](auto &&fn) {
        if (!params.empty()) params += ';';
        fn();
    };
    if (!pen_known_) {
        params = "0";
        if (c.blink) params += ";5";
        add([&] { append_sgr_colour(params, fg, false); });
        add([&] { append_sgr_colour(params, bg, true); });
    } else {
        if (pen_blink_ != c.blink) add([&] { params += c.blink ? "5" : "25"; });
        if (!(pen_fg_ == fg)) add([&] { append_sgr_colour(params, fg, false); });
        if (!(pen_bg_ == bg)) add([&] { append_sgr_colour(params, bg, true); });
    }
    if (!params.empty()) out += "\e[" + params + "m";
    pen_known_ = true;
    pen_fg_ = fg;
    pen_bg_ = bg;
    pen_blink_ = c.blink;
}

void screen_writer::glyph(std::string &out, char32_t c) const {
    if (profile_ == output_profile::cp437)
        append_cp437_glyph(out, c);
    else
        append_glyph(out, c);
}

// ANSI.SYS has no CHA.
std::string screen_writer::horizontal(int from, int to) const {
    return horizontal_move(from, to, profile_ == output_profile::unicode);
}

// Bright is bold with the colour's base number; bold and blink are turned off
// only by a reset (ANSI.SYS knows no SGR 22 or 25), which takes the colours
// with it.
void screen_writer::set_bbs_pen(const term_colour &fg, const term_colour &bg, bool blink, std::string &out) {
    bool bright = fg.v[0] >= 8;
    std::string params;
    auto add = [&params](unsigned n) {
        if (!params.empty()) params += ';';
        params += std::to_string(n);
    };
    bool reset = !pen_known_ || (pen_fg_.v[0] >= 8 && !bright) || (pen_blink_ && !blink);
    if (reset) params = "0";
    if (bright && (reset || pen_fg_.v[0] < 8)) add(1);
    if (blink && (reset || !pen_blink_)) add(5);
    if (reset || (pen_fg_.v[0] & 7) != (fg.v[0] & 7)) add(30u + (fg.v[0] & 7));
    if (reset || !(pen_bg_ == bg)) add(40u + bg.v[0]);
    if (!params.empty()) out += "\e[" + params + "m";
    pen_known_ = true;
    pen_fg_ = fg;
    pen_bg_ = bg;
    pen_blink_ = blink;
}

void screen_writer::put(const term_cell &c, std::string &out) {
    set_pen(c, out);
    glyph(out, c.glyph);
    ++col_;  // at the last column the terminal stays there (no autowrap): col_ says "stuck"
}

void screen_writer::move_to(int row, int col, const frame &f, std::string &out) {
    if (pos_known_ && row == row_ && col == col_) return;
    std::string best;
    bool have = false;
    consider(best, have, cursor_to(top_ + row, col));
    // An ANSI-BBS terminal may wrap at once after the 80th column (ANSI.SYS
    // did, and knew no ?7l): there the cursor's place is not known, and each
    // row is reached by its own CUP, never by line feeds.
    bool bbs = profile_ == output_profile::cp437;
    if (pos_known_ && bbs) {
        if (row == row_ && col_ < text_columns) consider(best, have, horizontal(col_, col));
    } else if (pos_known_) {
        bool col_sure = col_ < text_columns;
        if (row == row_) {
            if (col_sure) {
                consider(best, have, horizontal(col_, col));
                // Rewriting a few unchanged cells in the current pen beats a move.
                if (col > col_ && col - col_ <= 4) {
                    bool same = true;
                    std::string text;
                    for (int c = col_; c < col && same; ++c) {
                        same = same_pen(f.cells[row][c]);
                        glyph(text, f.cells[row][c].glyph);
                    }
                    if (same) consider(best, have, text);
                }
            } else {
                consider(best, have, "\r" + horizontal(0, col));
            }
        } else if (row > row_ && row - row_ <= 3) {
            std::string down(size_t(row - row_), '\n');  // no scrolling: the screen has rows below
            consider(best, have, "\r" + down + horizontal(0, col));
            if (col_sure) consider(best, have, down + horizontal(col_, col));
        }
    }
    out += best;
    pos_known_ = true;
    row_ = row;
    col_ = col;
}

void screen_writer::draw(const frame &f, std::string &out) {
    size_t start = out.size();
    for (int r = 0; r < text_rows; ++r)
        for (int c = 0; c < text_columns; ++c) {
            if (!all_dirty_ && f.cells[r][c] == last_.cells[r][c]) continue;
            // Where it would wrap at once, the last cell scrolls the screen.
            if (keep_last_cell_ && r == text_rows - 1 && c == text_columns - 1) continue;
            move_to(r, c, f, out);
            put(f.cells[r][c], out);
        }
    const cursor_state &want = f.cursor;
    if (want.visible) {
        move_to(want.row, want.col, f, out);
        if (!visible_known_ || !visible_) out += "\e[?25h";
        if (profile_ == output_profile::unicode && (!shape_known_ || block_ != want.block))
            out += want.block ? "\e[1 q" : "\e[3 q";  // blinking, as the PC's
        shape_known_ = true;
        block_ = want.block;
    } else if (!visible_known_ || visible_) {
        out += "\e[?25l";
    }
    visible_known_ = true;
    visible_ = want.visible;
    // A big frame goes out in one piece where the terminal can hold it back
    // (synchronized output; others ignore the mode).
    if (profile_ == output_profile::unicode && out.size() - start > 512) {
        out.insert(start, "\e[?2026h");
        out += "\e[?2026l";
    }
    last_ = f;
    all_dirty_ = false;
}

void screen_writer::stream(const frame &f, int rows, std::string &out) {
    auto blank = [](const term_cell &c) { return (c.glyph == U' ' || c.glyph == U'\u00A0') && c.bg == rgb8{}; };
    for (int r = 0; r < rows && r < text_rows; ++r) {
        int end = text_columns;
        while (end > 0 && blank(f.cells[r][end - 1])) --end;
        pen_known_ = false;
        for (int c = 0; c < end; ++c) {
            set_pen(f.cells[r][c], out);
            glyph(out, f.cells[r][c].glyph);
        }
        if (end > 0) out += "\e[0m";
        out += "\r\n";
    }
    invalidate();
}

}  // namespace pc::term
