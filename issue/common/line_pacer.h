// SPDX-License-Identifier: GPL-3.0-or-later
// Art drawn at the PC's line speed, as a caller of a board saw it arrive: 10
// bits a character (2400 bits per second is 240 characters a second), every
// byte of an escape sequence counted as the modem sent it, the screen
// changing as the bytes come. The program sleeps on the PC's key event
// between bytes, with a time-out: no spinning, and a key wakes it at once.
// Any key in the buffer finishes the drawing at once and stays there for
// whoever reads next (the reader takes a menu letter typed early).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "ansi_renderer.h"
#include "pc.h"

namespace zm_display {

class line_pacer {
public:
    using clock = std::chrono::steady_clock;
    explicit line_pacer(pc::machine &m) : m_(m) {}
    // `bytes` into `r`, at the line's pace (at once when the PC has no line
    // speed). Calls follow on as one stream; after a stop (the program waited
    // for a key meanwhile) the line starts again from where it is. With
    // `go_on`, it is asked after each step: false stops there. Returns the
    // bytes fed.
    size_t feed(ansi::renderer &r, std::string_view bytes, const std::function<bool()> &go_on = {});

private:
    pc::machine &m_;
    uint32_t speed_ = 0;      // of the stream under way; 0: none under way
    clock::time_point start_;
    uint64_t sent_ = 0;       // bytes of the stream drawn since start_
};

// Where a viewer's first page goes on the screen: rows top..top+rows-1.
struct paced_page {
    pc::machine &m;
    int top, rows;
};
// A viewer's first page as the line brings it: `bytes` fed into `r` (onto
// the off-screen `lines`) at the line's pace, the live rows shown on
// `page` after each step, until the page is full (a line leaves its top, or
// the cursor goes below it). Returns the bytes not fed yet: all of them when
// the PC has no line speed.
std::string_view pace_first_page(const paced_page &page, ansi::renderer &r, const ansi::line_buffer &lines,
                                 std::string_view bytes);

}  // namespace zm_display
