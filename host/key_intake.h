// SPDX-License-Identifier: GPL-3.0-or-later
// Key intake with back-pressure: a host hands every key the person types or
// pastes to this, and it moves them into the PC's keyboard buffer only while
// there is room, so that typeahead and paste are never lost. While the
// buffer is full the keys are held here, and a thread of the intake sleeps
// on the PC's key-taken event (no polling) and moves the next ones in as
// programs read. (The buffer-full bell stays for keys a program itself pushes.)
//
//   key_intake in(pc, limit);       at most `limit` keys held
//   in.key(word) / in.key(word, true)   a typed / a pasted key, in order
//   in.ctrl_break()                 Ctrl-Break at once; held pasted keys go
//   in.wants_more()                 false while `limit` keys are held: a host
//                                   then stops reading its input (the terminal's
//                                   queue holds the rest), and polls
//   in.ready_fd()                   readable when it may read again (drain it
//                                   with in.clear_ready())
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "pc.h"

namespace pc {

class key_intake {
public:
    explicit key_intake(machine &m, size_t limit = size_t(1) << 20);
    ~key_intake();  // held keys are dropped
    key_intake(const key_intake &) = delete;
    key_intake &operator=(const key_intake &) = delete;

    void key(uint16_t word, bool pasted = false);
    void ctrl_break();
    // Drop the held keys that were pasted (a paste the person broke off).
    void drop_pasted();

    size_t held() const;
    bool wants_more() const;
    int ready_fd() const { return ready_fd_; }
    void clear_ready();

private:
    struct held_key {
        uint16_t word;
        bool pasted;
    };
    void run();
    void move_in();  // with mu_ held
    void notify_ready();  // with mu_ held

    machine &m_;
    size_t limit_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<held_key> held_;
    bool was_full_ = false;
    bool stopping_ = false;
    int ready_fd_ = -1;
    std::thread thread_;
};

}  // namespace pc
