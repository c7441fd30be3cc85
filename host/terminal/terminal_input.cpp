// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host.h"
#include "terminal_state.h"

namespace pc::term {

// Decodes into the reused `events_`, then has take() sort the result. Events are appended to
// `for_host`, which is not cleared here, so run() empties its own list each round.
void terminal_input::feed(std::string_view bytes, std::vector<input_event> &for_host) {
    events_.clear();
    decoder_.feed(bytes, events_);
    take(for_host);
}

void terminal_input::timeout(std::vector<input_event> &for_host) {
    events_.clear();
    decoder_.timeout(events_);
    take(for_host);
}

void terminal_input::ctrl_break() {
    // Set only inside a paste: the flag is cleared by paste_end alone, so setting it at any other
    // time would swallow the next paste.
    if (decoder_.in_paste()) dropping_paste_ = true;
    intake_.ctrl_break();
}

void terminal_input::take(std::vector<input_event> &for_host) {
    for (const auto &e : events_) {
        switch (e.what) {
        case input_event::kind::key:
            // `flag` marks a pasted key. This leaves the switch, not the loop, so later events in
            // the batch are still handled.
            if (e.flag && dropping_paste_) break;
            if (!e.flag && e.word == kept_key_) {
                for_host.push_back(e);
                break;
            }
            intake_.key(e.word, e.flag);
            break;
        case input_event::kind::ctrl_break:
            ctrl_break();
            break;
        case input_event::kind::paste_end:
            dropping_paste_ = false;
            break;
        default:
            for_host.push_back(e);
            break;
        }
    }
}

void terminal_input::run(int in_fd, int signals_fd, int stop_fd,
                         const std::function<void(const std::vector<input_event> &)> &on_events,
                         const std::function<void(int)> &on_signal,
                         const std::function<std::chrono::microseconds()> &wake_in) {
    using std::chrono::microseconds;
    // The order must match the initializers of `fds`; `count` is the array size.
    enum { terminal, signals, sigint, stop, room, count };
    pollfd fds[count] = {{in_fd, POLLIN, 0},
                         {signals_fd, POLLIN, 0},
                         {break_signal_fd(), POLLIN, 0},
                         {stop_fd, POLLIN, 0},
                         {ready_fd(), POLLIN, 0}};
    bool hung_up = false;
    std::vector<input_event> events;
    for (;;) {
        // While the keys read so far are still held, the terminal keeps the rest.
        bool reading = !hung_up && wants_more();
        // poll skips a negative descriptor, so each round watches either the terminal or the
        // intake's room. After a hangup this also stops the loop from waking endlessly.
        fds[terminal].fd = reading ? in_fd : -1;
        fds[room].fd = reading ? -1 : ready_fd();
        microseconds wait = sequence_open() ? std::chrono::milliseconds(key_decoder::esc_wait_ms) : microseconds(-1);
        bool esc_due = wait.count() >= 0;  // a quiet poll ends the open sequence
        // The shorter wait wins. With no sequence open, any non-negative host wait is taken; on a
        // tie the sequence's timeout stays due.
        if (microseconds host = wake_in ? wake_in() : microseconds(-1);
            host.count() >= 0 && (wait.count() < 0 || host < wait)) {
            wait = host;
            esc_due = false;
        }
        // To the microsecond: a wait of a few milliseconds must not end a millisecond late.
        timespec until{time_t(wait.count() / 1000000), long(wait.count() % 1000000) * 1000};
        // 2500 microseconds become 0 s and 2500000 ns; a null timeout waits without limit.
        int n = ppoll(fds, count, wait.count() < 0 ? nullptr : &until, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        events.clear();
        if (n == 0) {
            if (esc_due) timeout(events);
            on_events(events);
            continue;
        }
        if (fds[stop].revents) return;
        if (fds[room].revents) clear_ready();
        // Any revents bit counts, so a bare hangup also reaches read_now(), which reports it as 0.
        if (fds[terminal].revents) {
            char buf[4096];
            ssize_t r = read_now(in_fd, buf, sizeof buf);
            if (r > 0) {
                feed(std::string_view(buf, size_t(r)), events);
                on_events(events);
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                hung_up = true;  // the terminal hung up; SIGHUP follows
            }
        }
        // Handled after the terminal's bytes, so ctrl_break() sees whether those opened or closed
        // a paste. Draining the pipe turns several SIGINTs into one Ctrl-Break.
        if (fds[sigint].revents & POLLIN) {
            char buf[64];
            while (read(fds[sigint].fd, buf, sizeof buf) > 0) {
            }
            ctrl_break();
        }
        if (fds[signals].revents & POLLIN) {
            unsigned char sigs[64];
            ssize_t r = read(fds[signals].fd, sigs, sizeof sigs);
            // One byte per signal, as on_host_signal() writes them; a failed read gives -1 and
            // runs no iteration.
            for (ssize_t i = 0; i < r; ++i) on_signal(sigs[i]);
        }
    }
}

}  // namespace pc::term
