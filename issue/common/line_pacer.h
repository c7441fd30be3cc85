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
    // for a key meanwhile) the line starts again from where it is.
    void feed(ansi::renderer &r, std::string_view bytes);

private:
    pc::machine &m_;
    uint32_t speed_ = 0;      // of the stream under way; 0: none under way
    clock::time_point start_;
    uint64_t sent_ = 0;       // bytes of the stream drawn since start_
};

}  // namespace zm_display
