// SPDX-License-Identifier: GPL-3.0-or-later
// The PC in the browser. Every program is an instance of its own with its own
// memory, and only one runs at a time: the others wait for a child or for a
// key. So each instance keeps the PC in a block of its own memory, and the
// page's host copies the block out when a program stops to wait and back in
// before it goes on (see web/site/host.js). Waiting and waking are imports
// that the host answers; waiting suspends the instance (Asyncify).
#include <cerrno>
#include <cstring>
#include <system_error>

#include "../platform.h"
#include "../state.h"
#include "imports.h"

namespace {

// The descriptor part of the PC's name: there is one block per instance.
constexpr int block_fd = 3;

alignas(16) unsigned char block[sizeof(pc::state)];
bool block_adopted = false;  // the host has copied a running PC into it

}  // namespace

extern "C" {

// For the host: where the block is, how large, and that it now holds a PC.
EMSCRIPTEN_KEEPALIVE void *zm_block() { return block; }
EMSCRIPTEN_KEEPALIVE int zm_block_size() { return int(sizeof block); }
EMSCRIPTEN_KEEPALIVE void zm_block_adopt() { block_adopted = true; }

}

namespace pc::platform {

region create_region() {
    std::memset(block, 0, sizeof block);
    block_adopted = true;
    return {block_fd, reinterpret_cast<state *>(block)};
}

region open_region(int fd) {
    if (fd != block_fd || !block_adopted) return {};
    return {block_fd, reinterpret_cast<state *>(block)};
}

void close_region(region) {}

// One program runs at a time and none is interrupted inside a service.
void init_lock(state &) {}
void lock(state &) {}
void unlock(state &) {}

void wake(std::atomic<uint32_t> &word) { zm_wake(reinterpret_cast<uint32_t *>(&word)); }

bool wait(std::atomic<uint32_t> &word, uint32_t seen, int timeout_ms) {
    return zm_wait(reinterpret_cast<uint32_t *>(&word), seen, timeout_ms) != 0;
}

pid_t self() { return zm_self(); }

bool process_alive(pid_t pid) { return pid > 0 && zm_alive(pid) != 0; }

uint64_t random_token() { return uint64_t(zm_random()) << 32 | zm_random(); }

}  // namespace pc::platform
