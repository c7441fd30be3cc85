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

// The lock is process-shared and robust: a holder that dies does not wedge
// the others.
void init_lock(state &s);
void lock(state &s);
void unlock(state &s);

// Wakes every sleeper on `word`.
void wake(std::atomic<uint32_t> &word);
// Sleeps while word == seen, up to `timeout_ms` (<0: forever); false on time-out.
bool wait(std::atomic<uint32_t> &word, uint32_t seen, int timeout_ms);

pid_t self();
bool process_alive(pid_t pid);
uint64_t random_token();

}  // namespace platform
}  // namespace pc
