// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_pacer.h"

#include <algorithm>
#include <climits>

namespace pc {

namespace {

int ms_until(frame_pacer::clock::time_point t) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - frame_pacer::clock::now()).count();
    return int(std::clamp<decltype(left)>(left, 1, INT_MAX));
}

}  // namespace

frame_pacer::reason frame_pacer::wait(std::optional<clock::time_point> timer) {
    for (;;) {
        if (stopping_) return reason::stopped;
        auto now = clock::now();
        if (timer && now >= *timer) return reason::timer;
        uint32_t seq = m_.change_seq();
        if (seq == drawn_.load()) {
            burst_start_ = 0;
            m_.wait_change(seq, timer ? ms_until(*timer) : -1);
            continue;
        }
        // Changes not drawn yet: wait for the PC to settle, which a program
        // starting to wait for a key announces, or for the frame to be due.
        uint32_t waiting = m_.wait_seq();
        if (m_.idle()) return reason::settled;
        clock::rep start = 0;
        if (burst_start_.compare_exchange_strong(start, now.time_since_epoch().count())) start = now.time_since_epoch().count();
        auto due = clock::time_point(clock::duration(start)) + interval_;
        if (now >= due) return reason::frame_due;
        m_.wait_for_waiter(waiting, ms_until(timer ? std::min(due, *timer) : due));
    }
}

void frame_pacer::drawn(uint32_t seq) {
    drawn_ = seq;
    burst_start_ = 0;
    m_.mark_drawn(seq);
}

void frame_pacer::skipped() { burst_start_ = clock::now().time_since_epoch().count(); }

void frame_pacer::stop() {
    stopping_ = true;
    m_.wake_all();
}

}  // namespace pc
