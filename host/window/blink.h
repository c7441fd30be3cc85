// SPDX-License-Identifier: GPL-3.0-or-later
// The VGA's blink, counted in its 60 Hz frames: the cursor turns every 8
// frames, blinking text every 16 (3.75 Hz and 1.875 Hz for a whole on-off
// cycle). As desktops do with their text cursors, it stops after a while
// without input, cursor and text then shown steady, so that a window waiting
// for a key costs nothing; the next key or the focus starts it again.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace pc::window {

// How long the blink goes on after the last key or focus.
constexpr std::chrono::seconds blink_timeout{10};

class blink_clock {
public:
    using clock = std::chrono::steady_clock;

    explicit blink_clock(clock::time_point now, clock::duration timeout = blink_timeout)
        : start_(now), last_input_(now), timeout_(timeout) {}

    // A key or the focus. After a stop the blink starts from its shown phase,
    // so what is on the window does not change at once.
    void input(clock::time_point now) {
        if (stopped(now)) start_ = now;
        last_input_ = now;
    }
    bool stopped(clock::time_point now) const { return now - last_input_ >= timeout_; }
    bool cursor_shown(clock::time_point now) const { return stopped(now) || (frame(now) / cursor_frames) % 2 == 0; }
    bool text_shown(clock::time_point now) const { return stopped(now) || (frame(now) / text_frames) % 2 == 0; }

    // When the next phase turns (the text's turns fall on the cursor's) or the
    // blink stops, whichever comes first; nothing once it has stopped.
    std::optional<clock::time_point> next_turn(clock::time_point now) const {
        if (stopped(now)) return std::nullopt;
        long next = (frame(now) / cursor_frames + 1) * cursor_frames;
        // Rounded up, so that the frame count has reached `next` by then.
        auto turn = start_ + std::chrono::microseconds((next * 1000000 + frames_per_second - 1) / frames_per_second);
        return std::min<clock::time_point>(turn, last_input_ + timeout_);
    }

private:
    static constexpr long frames_per_second = 60, cursor_frames = 8, text_frames = 16;
    long frame(clock::time_point now) const {
        return long(std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count() * frames_per_second / 1000000);
    }

    clock::time_point start_, last_input_;
    clock::duration timeout_;
};

}  // namespace pc::window
