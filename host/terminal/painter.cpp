// SPDX-License-Identifier: GPL-3.0-or-later
#include "painter.h"

#include <algorithm>
#include <cstring>

#include "picture.h"

namespace pc::term {

namespace {

constexpr auto picture_interval = std::chrono::milliseconds(33);
// A picture being drawn is shown before it is complete only when drawing it
// takes longer than this: the title picture arrives as one image.
constexpr auto picture_patience = std::chrono::milliseconds(250);
constexpr auto blink_interval = std::chrono::milliseconds(530);  // each phase of a blink
constexpr int max_bells_per_frame = 8;

}  // namespace

painter::painter(const capabilities &caps)
    : caps_(caps), writer_(caps.depth, profile()), picture_gap_(picture_interval) {}

void painter::set_size(const terminal_size &size) {
    size_ = size;
    writer_.keep_last_cell(keeps_last_cell());
}

void painter::forget(std::string &out) {
    out += "\e[0m";
    if (picture_shown_ && caps_.graphics == graphics_kind::kitty) out += kitty_delete;
    // What the shell wrote right of the 80 columns and below the 25 rows goes;
    // the 80 x 25 cells are all written again by the next frame.
    int end = std::min(top_ + text_rows, size_.rows);
    if (size_.cols > text_columns)
        for (int r = top_; r < end; ++r) out += cursor_to(r, text_columns) + "\e[K";
    if (size_.rows > end) out += cursor_to(end) + "\e[J";
    out += home();
    at_row_ = 0;
    writer_.invalidate();
    picture_shown_ = blocks_shown_ = too_small_shown_ = false;
}

painter::outcome painter::paint(const snapshot &s, bool settled, std::string &out, const spill &to_terminal) {
    deferred_ = false;
    if (size_.fits()) too_small_shown_ = false;  // asked again when it shrinks again
    if (!size_.fits()) {
        if (!too_small_shown_) {
            if (picture_shown_ && caps_.graphics == graphics_kind::kitty) out += kitty_delete;
            out += too_small_message(size_, top_) + home();
            at_row_ = 0;
            too_small_shown_ = true;
            blinking_ = false;
            picture_shown_ = blocks_shown_ = false;
            writer_.invalidate();
        }
    } else if (s.mode == mode_graphics_256) {
        bool changed = (!picture_shown_ && !blocks_shown_) ||
                       std::memcmp(last_fb_.get(), s.framebuffer, framebuffer_size) != 0 ||
                       std::memcmp(last_dac_, s.dac, sizeof last_dac_) != 0;
        blinking_ = false;
        if (changed) {
            auto now = clock::now();
            if (!settled) {
                if (!picture_burst_) picture_burst_ = now;
                if (now - *picture_burst_ < picture_patience || now - last_picture_ < picture_gap_) {
                    deferred_ = true;
                    return outcome::deferred;
                }
            }
            picture_burst_.reset();
            last_picture_ = now;
            std::memcpy(last_fb_.get(), s.framebuffer, framebuffer_size);
            std::memcpy(last_dac_, s.dac, sizeof last_dac_);
            if (caps_.graphics == graphics_kind::blocks) {
                if (caps_.ansi_bbs) {
                    block_picture_cp437(s, *frame_);
                } else {
                    block_picture(s, *frame_);
                    dither_cells(*frame_, caps_.depth);
                }
                writer_.draw(*frame_, out);
                at_row_ = writer_.row();
                blocks_shown_ = true;
            } else {
                if (!picture_shown_) {
                    // The text goes and the picture stands alone on a black
                    // 80 x 25 screen, as on the monitor, whatever the
                    // terminal's own background is.
                    for (auto &row : frame_->cells)
                        for (auto &c : row) c = term_cell{U' ', {}, {}, 0, 0, false};
                    frame_->cursor = {};
                    out += "\e[0m";
                    writer_.invalidate();
                    writer_.draw(*frame_, out);
                    writer_.invalidate();
                }
                out += home();
                if (caps_.graphics == graphics_kind::sixel) {
                    bool whole = caps_.alternate_screen() && caps_.sixel_display_mode;
                    if (whole) out += "\e[?80h";  // from the top left, and no scrolling: all 25 rows
                    encode_sixel(s, picture_size(caps_, size_), out, to_terminal);
                    if (whole) out += "\e[?80l";
                    picture_shown_ = true;
                } else if (encode_kitty(s, out)) {
                    picture_shown_ = true;
                }
                out += home();  // where an image leaves the cursor is the terminal's choice
                at_row_ = 0;
            }
            // A picture that takes long to make (sixel of a noisy picture) must
            // not keep the host busy: at most half its time goes to pictures.
            picture_gap_ = std::max<clock::duration>(picture_interval, 2 * (clock::now() - now));
        }
        last_text_row_ = text_rows - 1;  // the picture fills the screen
        cursor_row_ = cursor_col_ = 0;
    } else {
        if (picture_shown_) {
            // Back to text: remove the picture, then the text screen in full.
            if (caps_.graphics == graphics_kind::kitty) out += kitty_delete;
            out += "\e[0m" + home() + "\e[J";
            writer_.invalidate();
            picture_shown_ = false;
        }
        blocks_shown_ = false;
        text_frame(s, *frame_);
        if (caps_.soft_blink) {
            bool any = blink_phase(*frame_, blink_shown_);
            if (any && !blinking_) blink_due_ = clock::now() + blink_interval;
            if (!any) blink_shown_ = true;
            blinking_ = any;
        }
        writer_.draw(*frame_, out);
        at_row_ = writer_.row();
        last_text_row_ = -1;
        for (int r = text_rows - 1; r >= 0 && last_text_row_ < 0; --r)
            for (int c = 0; c < text_columns; ++c)
                if ((s.text[r][c].ch != ' ' && s.text[r][c].ch != 0 && s.text[r][c].ch != 0xFF) || (s.text[r][c].attr & 0x70)) {
                    last_text_row_ = r;
                    break;
                }
        cursor_row_ = s.cursor_row;
        cursor_col_ = s.cursor_col;
    }
    if (!bells_known_) {
        bells_seen_ = s.bell_seq;
        bells_known_ = true;
    }
    uint32_t bells = s.bell_seq - bells_seen_;
    bells_seen_ = s.bell_seq;
    out.append(std::min<uint32_t>(bells, max_bells_per_frame), '\a');
    return outcome::drawn;
}

std::optional<painter::clock::time_point> painter::timer() const {
    std::optional<clock::time_point> t;
    if (deferred_) t = std::max(last_picture_ + picture_gap_, *picture_burst_ + picture_patience);
    if (blinking_ && (!t || blink_due_ < *t)) t = blink_due_;
    return t;
}

void painter::tick(clock::time_point now) {
    if (blinking_ && now >= blink_due_) {
        blink_shown_ = !blink_shown_;
        blink_due_ = now + blink_interval;
    }
}

bool painter::show_blinking_for_good() {
    if (!blinking_ || blink_shown_) return false;
    blink_shown_ = true;
    return true;
}

int painter::prompt_row() const {
    if (cursor_col_ == 0 && cursor_row_ > last_text_row_) return cursor_row_;
    return std::max(last_text_row_, cursor_row_) + 1;
}

void painter::last_screen(const snapshot &s, std::string &out) {
    if (s.mode == mode_graphics_256) {
        block_picture(s, *frame_);
        dither_cells(*frame_, caps_.depth);
    } else {
        text_frame(s, *frame_);
    }
    writer_.stream(*frame_, prompt_row(), out);
}

}  // namespace pc::term
