// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansi_renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ansi {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t ctrl_z = 0x1A;  // DOS end of file; a SAUCE record may follow

// The control bytes that act; every other byte below 0x20 is drawn as its glyph.
constexpr uint8_t bel = 0x07, bs = 0x08, tab = 0x09, lf = 0x0A, cr = 0x0D;
bool is_acting_control(uint8_t ch) { return ch == bel || ch == bs || ch == tab || ch == lf || ch == cr; }

// The bytes that end a run of glyphs: the acting controls, ESC and Ctrl-Z.
constexpr uint32_t run_enders = 1u << bel | 1u << bs | 1u << tab | 1u << lf | 1u << cr | 1u << esc | 1u << ctrl_z;
bool ends_run(uint8_t ch) { return ch < 32 && (run_enders >> ch & 1u); }

constexpr int max_param_value = 9999;  // more than any screen needs, far from overflow

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white)
// to the VGA's, whose bits are red 4, green 2, blue 1.
constexpr uint8_t vga_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t fg_bits = 0x07, bold_bit = 0x08, bg_bits = 0x70, blink_bit = 0x80;

// ESC[=Nh and ESC[=Nl: the video modes ANSI.SYS sets (each clears the screen);
// 7 is line wrap instead.
constexpr int wrap_mode = 7;
bool is_video_mode(int n) { return (n >= 0 && n <= 6) || (n >= 13 && n <= 19); }
constexpr int max_width = 1024;  // wider than any editor saves

}  // namespace

// Eight bytes at a time (most of a file has no byte below 0x20, and only
// those may end a run): the lowest byte marked below 0x20 is the first one
// (a borrow can mark only bytes above it), looked at alone.
size_t run_end(const uint8_t *data, size_t at, size_t size) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (uint64_t w; at + 8 <= size;) {
        std::memcpy(&w, data + at, sizeof w);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);  // the first byte lowest
        uint64_t below = (w - 0x20 * ones) & ~w & highs;
        if (below == 0) {
            at += 8;
            continue;
        }
        at += size_t(std::countr_zero(below) / 8);
        if (ends_run(data[at])) return at;
        ++at;  // a control byte drawn as its glyph
    }
    while (at < size && !ends_run(data[at])) ++at;
    return at;
}

void screen::put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr) {
    for (int i = 0; i < count; ++i) put(row, col + i, {chars[i], attr});
}

void screen::erase_all(uint8_t attr) {
    for (int r = 0; r < rows; ++r) erase(r, 0, columns - 1, attr);
}

// ---- parser ----

void parser::feed(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size && mode_ != mode::ended; ++i) {
        uint8_t ch = data[i];
        switch (mode_) {
        case mode::ground:
            if (ends_run(ch)) {
                ground(ch);
            } else {
                size_t end = run_end(data, i + 1, size);
                handler_.print_run(data + i, end - i);
                i = end - 1;
            }
            break;
        case mode::escape:
            if (ch == '[') {
                start_csi();
            } else {
                mode_ = mode::ground;  // no sequence: the lone ESC goes, the byte stays
                ground(ch);
            }
            break;
        case mode::csi:
            csi_byte(ch);
            break;
        case mode::ended:
            break;
        }
    }
}

void parser::ground(uint8_t ch) {
    if (ch == ctrl_z)
        mode_ = mode::ended;
    else if (ch == esc)
        mode_ = mode::escape;
    else if (is_acting_control(ch))
        handler_.control(ch);
    else
        handler_.print(ch);
}

void parser::start_csi() {
    mode_ = mode::csi;
    command_ = csi_command{};
    command_.params.fill(-1);
    malformed_ = false;
    in_param_ = false;
}

void parser::csi_byte(uint8_t ch) {
    if (ch >= '0' && ch <= '9') {
        if (!in_param_) {
            if (command_.count == csi_command::max_params) {
                malformed_ = true;
                return;
            }
            ++command_.count;
            in_param_ = true;
        }
        int &p = command_.params[size_t(command_.count - 1)];
        p = std::min(std::max(p, 0) * 10 + (ch - '0'), max_param_value);
    } else if (ch == ';') {
        if (!in_param_) {
            if (command_.count == csi_command::max_params)
                malformed_ = true;
            else
                ++command_.count;  // an empty parameter
        }
        in_param_ = false;
    } else if (ch >= 0x3C && ch <= 0x3F) {
        if (command_.count == 0 && !in_param_ && command_.private_marker == 0)
            command_.private_marker = ch;
        else
            malformed_ = true;
    } else if (ch == ':' || (ch >= 0x20 && ch <= 0x2F)) {
        malformed_ = true;  // sub-parameters and intermediates: nothing ANSI.SYS knew
    } else if (ch >= 0x40 && ch <= 0x7E) {
        mode_ = mode::ground;
        command_.final = ch;
        if (!malformed_) handler_.csi(command_);
    } else {
        // A byte that cannot be inside a sequence cuts it off; it is then
        // taken as it stands, so a line end or the text after it survives.
        mode_ = mode::ground;
        ground(ch);
    }
}

// ---- state ----

state::state(screen &target, int row, int col) : screen_(target) {
    row_ = saved_row_ = std::clamp(row, 0, rows - 1);
    col_ = saved_col_ = std::clamp(col, 0, columns - 1);
}

void state::set_width(int width) { width_ = std::clamp(width, columns, max_width); }

void state::place(int row, int col) {
    row_ = std::clamp(row, 0, rows - 1);
    col_ = std::clamp(col, 0, width_ - 1);
}

void state::move_to(int row, int col) {
    row_ = std::clamp(row, 0, rows - 1);
    col_ = std::clamp(col, 0, width_ - 1);
    screen_.cursor_moved(row_, this->col());
}

void state::line_feed() {
    if (row_ == rows - 1)
        screen_.scroll_up(attr_);
    else
        ++row_;
}

void state::print_run(const uint8_t *chars, size_t count) {
    while (count > 0) {
        // The glyphs that only move the cursor on along the row, short of its last column.
        size_t along = col_ + 1 < width_ ? std::min(count, size_t(width_ - 1 - col_)) : 0;
        if (along > 0) {
            int shown = std::min(col_ + int(along), columns) - col_;  // past the screen's edge: dropped
            if (shown > 0) screen_.put_run(row_, col_, chars, shown, attr_);
            col_ += int(along);
            chars += along;
            count -= along;
        } else if (wrap_) {
            // ANSI.SYS moves on to the next row as soon as the last column is written.
            if (col_ < columns) screen_.put(row_, col_, {*chars, attr_});
            col_ = 0;
            line_feed();
            ++chars;
            --count;
        } else {
            // Wrap off: the cursor stays in the last column and each glyph
            // overwrites the one before, so only the last is seen.
            if (col_ < columns) screen_.put(row_, col_, {chars[count - 1], attr_});
            count = 0;
        }
    }
    screen_.cursor_moved(row_, col());
}

void state::control(uint8_t ch) {
    switch (ch) {
    case bel:
        screen_.bell();
        return;
    case bs:
        if (col_ > 0) --col_;
        break;
    case tab:
        // DOS expands a tab into blanks up to the next multiple of 8; with
        // line wrap off the cursor may stick in the last column, which ends it too.
        for (;;) {
            int before = col_;
            print(' ');
            if (col_ % 8 == 0 || col_ == before) return;
        }
    case lf:
        line_feed();
        break;
    case cr:
        col_ = 0;
        break;
    default:
        return;
    }
    screen_.cursor_moved(row_, col());
}

void state::csi(const csi_command &command) {
    if (command.private_marker == '=' && (command.final == 'h' || command.final == 'l')) {
        set_mode(command.param(0, 0), command.final == 'h');
        return;
    }
    if (command.private_marker != 0) return;  // DEC modes such as ?7h: ANSI.SYS knew none
    // A count of 0 moves as far as 1, as with every terminal of the kind.
    auto count = [&] { return std::max(command.param(0, 1), 1); };
    switch (command.final) {
    case 'A': move_to(row_ - count(), col_); break;
    case 'B': move_to(row_ + count(), col_); break;
    case 'C': move_to(row_, col_ + count()); break;
    case 'D': move_to(row_, col_ - count()); break;
    case 'H':
    case 'f': move_to(std::max(command.param(0, 1), 1) - 1, std::max(command.param(1, 1), 1) - 1); break;
    case 's':
        saved_row_ = row_;
        saved_col_ = col_;
        break;
    case 'u': move_to(saved_row_, saved_col_); break;
    case 'J': erase_display(command.param(0, 0)); break;
    case 'K': erase_line(command.param(0, 0)); break;
    case 'm': select_graphic_rendition(command); break;
    default: break;  // unknown: dropped
    }
}

void state::set_mode(int mode, bool set) {
    if (mode == wrap_mode) {
        wrap_ = set;
    } else if (is_video_mode(mode)) {
        // A mode set through the BIOS: a screen cleared in grey on black, the
        // cursor at the home; the pen stays.
        screen_.erase_all(default_attr);
        move_to(0, 0);
    }
}

void state::select_graphic_rendition(const csi_command &command) {
    int n = std::max(command.count, 1);  // ESC[m is ESC[0m
    for (int i = 0; i < n; ++i) {
        int p = command.param(i, 0);
        if (p == 0)
            attr_ = default_attr;
        else if (p == 1)
            attr_ |= bold_bit;
        else if (p == 5)
            attr_ |= blink_bit;
        else if (p == 7)
            attr_ = uint8_t((attr_ & (bold_bit | blink_bit)) | 0x70);  // black on light grey
        else if (p == 8)
            attr_ = uint8_t((attr_ & (bg_bits | blink_bit)) | ((attr_ & bg_bits) >> 4));  // ink as the paper
        else if (p >= 30 && p <= 37)
            attr_ = uint8_t((attr_ & ~fg_bits) | vga_colour[p - 30]);
        else if (p >= 40 && p <= 47)
            attr_ = uint8_t((attr_ & ~bg_bits) | vga_colour[p - 40] << 4);
        else if (p == 39)
            attr_ = uint8_t((attr_ & ~fg_bits) | (default_attr & fg_bits));
        else if (p == 49)
            attr_ = uint8_t(attr_ & ~bg_bits);
        // anything else (underline, fonts, 256 colours...) has no place on this screen
    }
}

void state::erase_display(int mode) {
    switch (mode) {
    // In wide art the cursor may stand past the screen's edge, as for ESC[K.
    case 0:
        screen_.erase(row_, std::min(col_, columns), columns - 1, attr_);
        for (int r = row_ + 1; r < rows; ++r) screen_.erase(r, 0, columns - 1, attr_);
        break;
    case 1:
        for (int r = 0; r < row_; ++r) screen_.erase(r, 0, columns - 1, attr_);
        screen_.erase(row_, 0, std::min(col_, columns - 1), attr_);
        break;
    case 2:
        screen_.erase_all(attr_);
        move_to(0, 0);  // ANSI.SYS homes the cursor with the clear
        break;
    default:
        break;
    }
}

void state::erase_line(int mode) {
    switch (mode) {
    // In wide art the cursor may stand past the screen's edge.
    case 0: screen_.erase(row_, std::min(col_, columns), columns - 1, attr_); break;
    case 1: screen_.erase(row_, 0, std::min(col_, columns - 1), attr_); break;
    case 2: screen_.erase(row_, 0, columns - 1, attr_); break;
    default: break;
    }
}

// ---- the PC's screen ----

pc::cell *pc_screen::at(int row, int col) {
    if (!loaded_) {
        m_.read_cells(0, 0, copy_.data(), int(copy_.size()));
        loaded_ = true;
        top_ = 0;
    }
    return &copy_[size_t((row + top_) % rows * columns + col)];
}

void pc_screen::changed(int first, int last) {
    first_changed_ = std::min(first_changed_, first);
    last_changed_ = std::max(last_changed_, last);
}

void pc_screen::put(int row, int col, pc::cell c) {
    *at(row, col) = c;
    changed(row * columns + col, row * columns + col);
}

void pc_screen::put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr) {
    pc::cell *to = at(row, col);
    for (int i = 0; i < count; ++i) to[i] = {chars[i], attr};
    changed(row * columns + col, row * columns + col + count - 1);
}

void pc_screen::erase(int row, int first, int last, uint8_t attr) {
    if (first > last) return;
    std::fill(at(row, first), at(row, last) + 1, pc::cell{' ', attr});
    changed(row * columns + first, row * columns + last);
}

// The copy is a ring of rows: a scroll moves its top, not the cells, so a
// burst of many line feeds costs one move of the screen at the flush.
void pc_screen::scroll_up(uint8_t attr) {
    at(0, 0);
    top_ = (top_ + 1) % rows;
    std::fill(at(rows - 1, 0), at(rows - 1, 0) + columns, pc::cell{' ', attr});
    changed(0, rows * columns - 1);
}

void pc_screen::erase_all(uint8_t attr) {
    // Every cell is new: nothing of the PC's screen needs reading first.
    copy_.fill(pc::cell{' ', attr});
    loaded_ = true;
    changed(0, rows * columns - 1);
}

void pc_screen::bell() {
    flush();  // the bell comes after what was drawn before it
    m_.bell();
}

void pc_screen::cursor_moved(int row, int col) {
    cursor_row_ = row;
    cursor_col_ = col;
}

void pc_screen::flush() {
    if (top_ != 0) {
        std::rotate(copy_.begin(), copy_.begin() + top_ * columns, copy_.end());
        top_ = 0;
    }
    if (last_changed_ >= 0) {
        int r = cursor_row_, c = cursor_col_;
        if (r < 0) m_.cursor(r, c);
        m_.write_cells(first_changed_ / columns, first_changed_ % columns, &copy_[size_t(first_changed_)],
                       last_changed_ - first_changed_ + 1, r, c);
    } else if (cursor_row_ >= 0) {
        m_.set_cursor(cursor_row_, cursor_col_);
    }
    first_changed_ = rows * columns;
    last_changed_ = -1;
    cursor_row_ = cursor_col_ = -1;
    // Others may write the PC before the next batch (the PC's console draws
    // between its programs' own writes): that batch starts from the PC again.
    loaded_ = false;
}

// ---- the viewers' buffer ----

namespace {
constexpr pc::cell plain_blank{' ', default_attr};
}

line document_lines::operator[](size_t i) const {
    size_t first = i == 0 ? 0 : ends_[i - 1];
    line l;
    auto end = std::copy(cells_.begin() + ptrdiff_t(first), cells_.begin() + ptrdiff_t(ends_[i]), l.begin());
    std::fill(end, l.end(), plain_blank);
    return l;
}

void document_lines::push_back(const line &l) {
    // Most of a line is often trailing blanks: skip them four cells at a time.
    static_assert(sizeof(pc::cell) == 2);
    constexpr pc::cell four_blanks_cells[4] = {plain_blank, plain_blank, plain_blank, plain_blank};
    uint64_t four_blanks;
    std::memcpy(&four_blanks, four_blanks_cells, sizeof four_blanks);
    size_t used = l.size();
    for (uint64_t w; used >= 4; used -= 4) {
        std::memcpy(&w, &l[used - 4], sizeof w);
        if (w != four_blanks) break;
    }
    while (used > 0 && l[used - 1] == plain_blank) --used;
    // One copy: a range insert of cells (not trivial types, for their
    // initialisers) goes cell by cell.
    if (used > 0) {
        size_t at = cells_.size();
        cells_.resize(at + used);
        std::memcpy(cells_.data() + at, l.data(), used * sizeof(pc::cell));
    }
    ends_.push_back(cells_.size());
}

void document_lines::pop_back() {
    ends_.pop_back();
    cells_.resize(ends_.empty() ? 0 : ends_.back());
}

bool is_blank(const line &l) {
    return std::all_of(l.begin(), l.end(), [](pc::cell c) { return is_blank(c); });
}

line_buffer::line_buffer(size_t max_lines) : max_lines_(max_lines) {
    for (auto &r : live_) r.fill({' ', default_attr});
}

void line_buffer::put(int row, int col, pc::cell c) { live(row)[size_t(col)] = c; }

void line_buffer::put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr) {
    pc::cell *to = live(row).data() + col;
    for (int i = 0; i < count; ++i) to[i] = {chars[i], attr};
}

void line_buffer::erase(int row, int first, int last, uint8_t attr) {
    for (int c = first; c <= last; ++c) live(row)[size_t(c)] = {' ', attr};
}

void line_buffer::keep(const line &l) {
    if (lines_.size() >= max_lines_)
        full_ = true;
    else
        lines_.push_back(l);
}

void line_buffer::scroll_up(uint8_t attr) {
    ++left_;
    keep(live(0));
    live(0).fill({' ', attr});  // the new bottom row
    top_ = (top_ + 1) % rows;
}

void line_buffer::erase_all(uint8_t attr) {
    for (int r = 0, last = last_used_row(); r <= last; ++r) {
        ++left_;
        keep(live(r));
    }
    for (auto &r : live_) r.fill({' ', attr});
}

int line_buffer::last_used_row() const {
    for (int r = rows - 1; r >= 0; --r)
        if (!is_blank(live_row(r))) return r;
    return -1;
}

int line_buffer::last_row(int cursor_row, int cursor_col) const {
    return std::max(last_used_row(), cursor_col > 0 ? cursor_row : -1);
}

document_lines line_buffer::take_document(int cursor_row, int cursor_col) {
    document_lines doc = std::move(lines_);
    lines_ = {};
    if (!full_) {  // once full, the live rows no longer follow on from the kept ones
        int last = last_row(cursor_row, cursor_col);
        for (int r = 0; r <= last; ++r) doc.push_back(live_row(r));
    }
    while (!doc.empty() && is_blank(doc.back())) doc.pop_back();
    return doc;
}

}  // namespace ansi
