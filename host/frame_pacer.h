// SPDX-License-Identifier: GPL-3.0-or-later
// When a host draws: only screens that are settled, so that no host shows a
// state a program is about to overwrite (a menu that clears the screen and
// draws it again shows once, as it ends up; a picture arrives whole).
//
//   frame_pacer pacer(pc, interval);
//   for (;;) {
//       auto why = pacer.wait(own_timer);   // sleeps; no polling
//       if (why == frame_pacer::reason::stopped) break;
//       pc.take_snapshot(snap); draw(snap);  // (also on reason::timer: a
//       pacer.drawn(snap.change_seq);        //  blink, a deferred picture)
//   }
//
// wait() returns `settled` as soon as something changed and a program waits
// for a key with the buffer empty (the PC is idle until somebody types);
// `frame_due` when changes have gone on for `interval` without the PC
// settling (continuous output: at most one frame per interval); `timer`
// when the host's own time point passes; `stopped` after stop(). drawn()
// tells the programs waiting for the frame (machine::wait_drawn) to go on.
// The first program's end is the host's own business: it draws its last
// frame in its finish().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "pc.h"

namespace pc {

class frame_pacer {
public:
    using clock = std::chrono::steady_clock;
    static constexpr clock::duration default_interval = std::chrono::milliseconds(16);

    explicit frame_pacer(machine &m, clock::duration interval = default_interval)
        : m_(m), interval_(interval), drawn_(m.change_seq() - 1) {}

    enum class reason { settled, frame_due, timer, stopped };
    reason wait(std::optional<clock::time_point> timer = std::nullopt);
    void drawn(uint32_t seq);
    // The host let a due frame pass (it paces something of its own, such as
    // pictures, and set a timer for it): the next one is an interval away.
    void skipped();
    // Something undrawn is there (a host that skipped a frame asks again).
    bool pending() const { return m_.change_seq() != drawn_.load(); }
    // From any thread: wait() returns `stopped` now and from now on.
    void stop();

private:
    machine &m_;
    clock::duration interval_;
    // drawn() and skipped() may come from another thread than wait().
    std::atomic<uint32_t> drawn_;
    std::atomic<clock::rep> burst_start_{0};  // 0: no change waiting to be drawn
    std::atomic<bool> stopping_{false};
};

}  // namespace pc
