// SPDX-License-Identifier: GPL-3.0-or-later
// A run's screens as an animated GIF (pcshot --animate): a frame each time
// the screen changes, with the time it stayed, in the exact pixels of the
// one renderer (render.h). Frames come as a host draws them (the frame
// pacer: each settled screen, and one a frame interval during continuous
// output), never closer together than GIF viewers keep them (20 ms). It
// counts as the PC's drawing host while it records.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame_pacer.h"
#include "pc.h"
#include "render.h"

namespace pc {

class animation_recorder {
public:
    using clock = std::chrono::steady_clock;
    static constexpr clock::duration min_frame = std::chrono::milliseconds(20);  // 2 cs; less shows as 10
    static constexpr clock::duration last_hold = std::chrono::seconds(3);  // the last screen, before it plays again

    // Records `m`'s screen from now on, on a thread of its own.
    explicit animation_recorder(machine &m);
    ~animation_recorder();
    animation_recorder(const animation_recorder &) = delete;
    animation_recorder &operator=(const animation_recorder &) = delete;

    // Stops, the screen as it is now the last frame, and writes the GIF with
    // every frame drawn by `render` (a run in one mode: frames of one size;
    // otherwise each centred on black in the largest). False with `error`.
    bool write(const std::string &path, const std::function<image(const snapshot &)> &render, std::string &error);

private:
    // A screen as recorded: what the renderer reads of a snapshot, without
    // the framebuffer of a text mode.
    struct screen {
        clock::duration at;
        uint8_t mode, cursor_row, cursor_col;
        cursor_shape shape;
        bool blink_enabled;
        std::array<cell, text_rows * text_columns> text;
        std::array<rgb6, 256> dac;
        std::vector<uint8_t> framebuffer;  // mode 0x13 only
    };
    void record();
    void take(snapshot &s);
    void stop();

    machine &m_;
    frame_pacer pacer_;
    clock::time_point start_;
    clock::time_point last_ = {};
    std::vector<screen> screens_;  // added to by the recording thread only, until stop()
    std::thread thread_;
};

}  // namespace pc
