// SPDX-License-Identifier: GPL-3.0-or-later
#include "key_intake.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace pc {

key_intake::key_intake(machine &m, size_t limit) : m_(m), limit_(limit > 0 ? limit : 1) {
    ready_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

key_intake::~key_intake() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    m_.wake_all();  // out of its wait for a key to be taken
    thread_.join();
    m_.set_held_keys(0);
    if (ready_fd_ >= 0) close(ready_fd_);
}

void key_intake::move_in() {
    while (!held_.empty() && m_.offer_key(held_.front().word)) held_.pop_front();
    notify_ready();
}

void key_intake::notify_ready() {
    m_.set_held_keys(uint32_t(held_.size()));
    if (was_full_ && held_.size() < limit_) {
        was_full_ = false;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(ready_fd_, &one, sizeof one);
    }
}

void key_intake::key(uint16_t word, bool pasted) {
    std::lock_guard lock(mu_);
    // Straight in while nothing is held, so the order stays that of typing.
    if (held_.empty() && m_.offer_key(word)) return;
    held_.push_back({word, pasted});
    m_.set_held_keys(uint32_t(held_.size()));
    if (held_.size() >= limit_) was_full_ = true;
    cv_.notify_all();
}

void key_intake::ctrl_break() {
    std::lock_guard lock(mu_);
    std::erase_if(held_, [](const held_key &k) { return k.pasted; });
    m_.press_break();
    notify_ready();
}

void key_intake::drop_pasted() {
    std::lock_guard lock(mu_);
    std::erase_if(held_, [](const held_key &k) { return k.pasted; });
    notify_ready();
}

size_t key_intake::held() const {
    std::lock_guard lock(mu_);
    return held_.size();
}

bool key_intake::wants_more() const {
    std::lock_guard lock(mu_);
    return held_.size() < limit_;
}

void key_intake::clear_ready() {
    uint64_t v;
    [[maybe_unused]] ssize_t n = read(ready_fd_, &v, sizeof v);
}

void key_intake::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !held_.empty(); });
        if (stopping_) return;
        // Read the counter before the last try, so a key taken in between
        // still wakes the wait.
        uint32_t seen = m_.taken_seq();
        move_in();
        if (held_.empty()) continue;
        lock.unlock();
        m_.wait_taken(seen, -1);
        lock.lock();
    }
}

}  // namespace pc
