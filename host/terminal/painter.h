// SPDX-License-Identifier: GPL-3.0-or-later
// What the terminal shows of the PC, frame by frame: text screens through the
// screen writer (only what changed), mode 0x13 as a picture (sixel, kitty
// graphics or block symbols) filling the 80 x 25 cells, the request to grow
// in a terminal that is too small, the bell, and blinking drawn by the host
// where the terminal shows SGR 5 steady. It only makes bytes; the host
// writes them, and decides when (frame_pacer).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capabilities.h"
#include "picture.h"
#include "screen_writer.h"
#include "size.h"

namespace pc::term {

class painter {
public:
    using clock = std::chrono::steady_clock;
    explicit painter(const capabilities &caps);

    // The capabilities are settled (after the terminal's answers).
    void reconfigure() {
        writer_ = screen_writer(caps_.depth, profile());
        writer_.set_top(top_);
        writer_.keep_last_cell(keeps_last_cell());
    }
    void set_size(const terminal_size &size);
    const terminal_size &size() const { return size_; }
    // The terminal row of the PC's first row. The run starts at the top, but
    // a terminal that grows may pull lines of its scrollback back above it
    // (xterm, foot, tmux) and one that shrinks may push rows away: the host
    // finds out where it went and says so here, before forget().
    void set_top(int row) {
        top_ = row;
        writer_.set_top(row);
        writer_.keep_last_cell(keeps_last_cell());
    }
    int top() const { return top_; }
    // The PC row the terminal's cursor is on after the last paint or forget
    // (the host asks the terminal where the cursor is to find the top).
    int cursor_row() const { return at_row_; }

    enum class outcome { drawn, deferred };
    // Appends what turns the terminal's screen into `s`. A picture that changed
    // goes out at most every picture interval, except on a `settled` screen.
    // A long picture goes to `to_terminal` (if any) a part at a time.
    outcome paint(const snapshot &s, bool settled, std::string &out, const spill &to_terminal = {});
    // The terminal's screen is not known (after a stop, a resize): the next
    // paint writes every cell. The PC's area is overwritten, not cleared, so
    // that nothing is pushed into the scrollback; only what is right of it and
    // below it goes, never what is above it.
    void forget(std::string &out);
    // Bells rung after `seq` ring here (otherwise those after the first paint).
    void ring_bells_after(uint32_t seq) {
        bells_seen_ = seq;
        bells_known_ = true;
    }

    // The next time the host must paint without a change: a blink or a
    // deferred picture.
    std::optional<clock::time_point> timer() const;
    // At that time: the blink's other phase is due.
    void tick(clock::time_point now);
    // What stays on the screen at the end has its blinking text shown.
    bool show_blinking_for_good();

    // The 0-based row the prompt goes to at the end: the cursor's where it
    // stands in the first column below every row with text, else the one
    // after the lower of the cursor's row and the last row with text (may be
    // past the terminal's last row: then the terminal scrolls once).
    int prompt_row() const;
    // Leaving the alternate screen at the end: the last screen `s` drawn once
    // on the normal screen as lines from the cursor on, down to the prompt's row.
    void last_screen(const snapshot &s, std::string &out);

private:
    output_profile profile() const { return caps_.ansi_bbs ? output_profile::cp437 : output_profile::unicode; }

    std::string home() const { return cursor_to(top_); }
    bool keeps_last_cell() const { return caps_.ansi_bbs && size_.rows <= top_ + text_rows && size_.cols <= text_columns; }

    const capabilities &caps_;
    terminal_size size_;
    int top_ = 0;
    int at_row_ = 0;
    screen_writer writer_;
    std::unique_ptr<frame> frame_ = std::make_unique<frame>();
    bool too_small_shown_ = false;
    bool picture_shown_ = false;  // a sixel or kitty picture is on the screen
    bool blocks_shown_ = false;
    std::unique_ptr<uint8_t[]> last_fb_ = std::make_unique<uint8_t[]>(framebuffer_size);
    rgb6 last_dac_[256]{};
    clock::time_point last_picture_{};
    clock::duration picture_gap_;
    std::optional<clock::time_point> picture_burst_;  // a changing picture not shown yet, since
    bool deferred_ = false;
    uint32_t bells_seen_ = 0;
    bool bells_known_ = false;
    // Blinking drawn by the host (caps_.soft_blink).
    bool blinking_ = false;
    bool blink_shown_ = true;
    clock::time_point blink_due_{};
    // For the prompt's place.
    int last_text_row_ = -1, cursor_row_ = 0, cursor_col_ = 0;
};

}  // namespace pc::term
