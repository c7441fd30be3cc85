// SPDX-License-Identifier: GPL-3.0-or-later
// Hosts show a PC to a person and feed their keys into it. A host lives in the
// first program's process, on threads of its own, for the whole run.
#pragma once

#include <memory>

#include "pc.h"

namespace pc {

class host {
public:
    virtual ~host() = default;
    // Draw the last frame, give back everything the host took over and stop
    // its threads. Called once, before the process exits.
    virtual void finish() = 0;
};

// The terminal host's first step, taken before the PC is made: the terminal
// set up and asked what it can do, so that it answers while the PC starts.
// Destroyed without a host (the PC could not be made), it gives the terminal
// back as it was. nullptr when that terminal cannot be used.
struct asked_terminal;
struct asked_terminal_deleter {
    void operator()(asked_terminal *a) const;
};
using asked_terminal_ptr = std::unique_ptr<asked_terminal, asked_terminal_deleter>;
asked_terminal_ptr ask_terminal(int in_fd, int out_fd);
// The terminal host on the asked terminal; nullptr when there is none.
std::unique_ptr<host> start_terminal_host(machine &m, asked_terminal_ptr asked);
// How long, in ms, the terminal host waits for the first answer of a
// terminal at the far end of a line (over SSH, a door's caller): a round trip.
inline constexpr int far_terminal_answer_wait_ms = 200;
// Both steps at once, on the terminal open as `in_fd` (keys) and `out_fd` (drawing).
std::unique_ptr<host> start_terminal_host(machine &m, int in_fd, int out_fd);
// The text host: plain lines of what changed at each settled screen, written
// to `out_fd` (a terminal, a pipe or a file); keys from `in_fd`.
std::unique_ptr<host> start_text_host(machine &m, int in_fd, int out_fd);

// The run's line for the person (say_at_end), if a program of it gave one,
// written to `fd` once the PC is no longer shown.
void write_end_line(machine &m, int fd);

// Readable when SIGINT arrived: hosts turn it into Ctrl-Break. The signal
// handler only writes a byte here, so nothing unsafe runs in it.
int break_signal_fd();

}  // namespace pc
