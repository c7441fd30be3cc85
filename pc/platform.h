// SPDX-License-Identifier: GPL-3.0-or-later
// What machine.cpp needs from the system it runs on: the memory that holds a
// PC, its lock, sleeping on a counter and waking its sleepers, and whether a
// process is alive. Linux (platform_linux.cpp) keeps the PC in a memfd shared
// by all processes; the browser (web/platform.cpp) keeps it in each program's
// own memory, and the page's host moves it between programs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace pc {

struct state;

namespace platform {

// The memory of one PC in this process, and the descriptor that names it.
struct region {
    int fd = -1;
    state *s = nullptr;
};

// Fresh zeroed memory for a new PC; throws std::system_error on failure.
region create_region();
// The memory behind descriptor `fd`, if it can hold a PC (the caller still
// checks what is in it); s == nullptr otherwise.
region open_region(int fd);
void close_region(region r);

// The lock is process-shared and robust: no holder (one that died, one that
// is stopped, a garbage value) keeps the others out for long.
void init_lock(state &s);
void lock(state &s);
void unlock(state &s);

// Wakes every sleeper on `word`.
void wake(std::atomic<uint32_t> &word);
// Sleeps while word == seen, up to `timeout_ms` (<0: forever); false on time-out.
bool wait(std::atomic<uint32_t> &word, uint32_t seen, int timeout_ms);

// A pipe whose ends are close-on-exec, non-blocking and never descriptors 0
// to 2 (where a program with a closed standard stream would read or write
// them as that stream); false with errno set when there is none.
bool make_pipe(int fds[2]);
// `fd` moved to a descriptor above the standard ones (closing it), or -1.
int above_standard(int fd, bool close_on_exec);

pid_t self();
bool process_alive(pid_t pid);
uint64_t random_token();

}  // namespace platform
}  // namespace pc
