// SPDX-License-Identifier: GPL-3.0-or-later
// The PC on Linux: a memfd mapped by every process of a run, a process-shared
// lock of its own that no state of the memory can wedge, futexes.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform.h"
#include "state.h"

namespace pc::platform {

namespace {

constexpr char memfd_label[] = "zephrin-pc";

[[noreturn]] void fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

long futex(std::atomic<uint32_t> &word, int op, uint32_t val, const timespec *timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), op, val, timeout, nullptr, 0);
}

}  // namespace

int above_standard(int fd, bool close_on_exec) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, close_on_exec ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

bool make_pipe(int fds[2]) {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    p[0] = above_standard(p[0], true);
    p[1] = above_standard(p[1], true);
    if (p[0] < 0 || p[1] < 0) {
        int saved = errno;
        if (p[0] >= 0) close(p[0]);
        if (p[1] >= 0) close(p[1]);
        errno = saved;
        return false;
    }
    fds[0] = p[0];
    fds[1] = p[1];
    return true;
}

region create_region() {
    // No CLOEXEC: children inherit it. Never a standard descriptor, which a
    // program started with that stream closed would take for its input.
    int fd = above_standard(memfd_create(memfd_label, 0), false);
    if (fd < 0) fail("memfd_create");
    // Under a file-size limit below the PC's size the kernel would end the
    // program with SIGXFSZ; the program is to say so instead.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    int sized = ftruncate(fd, sizeof(state));
    int saved = errno;
    sigaction(SIGXFSZ, &before, nullptr);
    if (sized != 0) {
        close(fd);
        errno = saved;
        fail("ftruncate");
    }
    void *p = mmap(nullptr, sizeof(state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        fail("mmap");
    }
    return {fd, static_cast<state *>(p)};
}

namespace {

// The descriptor is a memfd of ours, by its link's name.
bool named_as_pc(int fd) {
    // Written out by hand: stdio's formatting is many pages of code.
    char link[32] = "/proc/self/fd/", target[128];
    auto [end, ec] = std::to_chars(link + 14, link + sizeof link - 1, fd);
    if (ec != std::errc()) return false;
    *end = 0;
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = 0;
    return std::strncmp(target, "/memfd:zephrin-pc", 17) == 0;
}

}  // namespace

region open_region(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(sizeof(state))) return {};
    void *p = mmap(nullptr, sizeof(state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return {};
    // Memory that says it is a PC is taken at its word (the caller checks the
    // token): the name's look-up in /proc costs a fresh process more than the
    // rest of its attach. Other memory is a PC's only under our memfd's name.
    if (static_cast<state *>(p)->magic != state_magic && !named_as_pc(fd)) {
        munmap(p, sizeof(state));
        return {};
    }
    return {fd, static_cast<state *>(p)};
}

void close_region(region r) {
    if (r.s) munmap(r.s, sizeof(state));
    if (r.fd >= 0) close(r.fd);
}

void init_lock(state &s) {
    s.lock.owner.store(0);
    s.lock.waiters.store(0);
    s.lock.releases.store(0);
    s.lock.first_in_line.store(0);
}

namespace {

// No thread id is larger (the kernel's PID_MAX_LIMIT).
constexpr uint32_t largest_thread_id = 4194304;
// Longer than any service holds the lock, even on a loaded machine; a holder
// that takes longer is stopped or hostile, and waiting for it would make the
// host deaf to the person's keys and signals.
constexpr auto lock_lease = std::chrono::milliseconds(500);
constexpr int lock_poll_ms = 10;
// A waiter that has lost the race this long goes first: a thread that
// releases and takes the lock again at once would otherwise always win.
constexpr auto lock_turn_after = std::chrono::milliseconds(20);
// No wait is longer, however the lock's words change: a program that keeps
// rewriting them cannot make the host deaf.
constexpr auto longest_lock_wait = 10 * lock_lease;

// Asked once per thread: gettid() is a system call, and every service locks.
// A forked child asks again (it is another thread than the one it copies).
thread_local uint32_t cached_thread_id = 0;
const int forget_thread_id_at_fork = pthread_atfork(nullptr, nullptr, [] { cached_thread_id = 0; });

uint32_t this_thread() {
    if (cached_thread_id == 0) cached_thread_id = uint32_t(gettid());
    return cached_thread_id;
}

bool holder_gone(uint32_t owner) {
    if (owner == this_thread() || owner > largest_thread_id) return true;  // no holder we could be waiting for
    return kill(pid_t(owner), 0) != 0 && errno == ESRCH;                  // a thread id names its process too
}

void decrement_floor(std::atomic<uint32_t> &n) {
    uint32_t v = n.load();
    while (v != 0 && !n.compare_exchange_weak(v, v - 1)) {
    }
}

}  // namespace

void lock(state &s) {
    using steady = std::chrono::steady_clock;
    auto &l = s.lock;
    const uint32_t me = this_thread();
    // The hold being waited for, and since when: the lease runs from the
    // holder's own taking (as near as a waiter sees it), never from our
    // first wait, so that losing races to others does not use it up.
    uint32_t held_by = 0, held_after = 0;
    auto waiting_since = steady::time_point::min(), held_since = waiting_since, deferring_since = waiting_since;
    bool first = false;  // we are first in line
    for (int spins = 0;; ++spins) {
        // Another waiter goes first, for a lease at most.
        uint32_t in_line = l.first_in_line.load(std::memory_order_relaxed);
        bool defer = in_line != 0 && in_line != me;
        if (defer && deferring_since != steady::time_point::min() && steady::now() - deferring_since >= lock_lease) {
            l.first_in_line.compare_exchange_strong(in_line, 0);  // a waiter that never took its turn
            defer = false;
        }
        uint32_t owner = 0;
        if (defer)
            owner = l.owner.load();
        else if (l.owner.compare_exchange_strong(owner, me, std::memory_order_acquire))
            break;
        if (spins < 64) continue;
        // Read after the owner: a release counts before the lock is free.
        uint32_t released = l.releases.load();
        auto now = steady::now();
        if (waiting_since == steady::time_point::min()) waiting_since = now;
        if (defer && deferring_since == steady::time_point::min()) deferring_since = now;
        if (held_since == steady::time_point::min() || owner != held_by || released != held_after) {
            held_by = owner;
            held_after = released;
            held_since = now;
        }
        if (defer && holder_gone(in_line)) {
            l.first_in_line.compare_exchange_strong(in_line, 0);
            continue;
        }
        if (!first && now - waiting_since >= lock_turn_after) {
            uint32_t none = 0;
            first = l.first_in_line.compare_exchange_strong(none, me);
        }
        if (owner != 0 && (now - held_since >= lock_lease || now - waiting_since >= longest_lock_wait || holder_gone(owner))) {
            if (l.owner.compare_exchange_strong(owner, me, std::memory_order_acquire)) break;
            continue;
        }
        l.waiters.fetch_add(1);
        timespec ts{0, lock_poll_ms * 1000000L};
        futex(l.owner, FUTEX_WAIT, owner, &ts);
        decrement_floor(l.waiters);
    }
    if (first) {
        uint32_t mine = me;
        l.first_in_line.compare_exchange_strong(mine, 0);
    }
}

void unlock(state &s) {
    uint32_t me = this_thread();
    s.lock.releases.fetch_add(1);
    // Taken over after a long hold: the lock is no longer ours to free.
    s.lock.owner.compare_exchange_strong(me, 0);
    // The waiter first in line must be among the woken.
    if (s.lock.waiters.load() != 0)
        futex(s.lock.owner, FUTEX_WAKE, s.lock.first_in_line.load() != 0 ? INT_MAX : 1, nullptr);
}

void wake(std::atomic<uint32_t> &word) { futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

bool wait(std::atomic<uint32_t> &word, uint32_t seen, int timeout_ms) {
    timespec ts{}, *tp = nullptr;
    if (timeout_ms >= 0) {
        ts.tv_sec = timeout_ms / 1000;
        ts.tv_nsec = long(timeout_ms % 1000) * 1000000L;
        tp = &ts;
    }
    return !(futex(word, FUTEX_WAIT, seen, tp) == -1 && errno == ETIMEDOUT);
}

namespace {

// Asked once per process, as the thread id (every key wait asks); any
// thread may be the first to ask.
std::atomic<pid_t> cached_pid{0};
const int forget_pid_at_fork = pthread_atfork(nullptr, nullptr, [] { cached_pid.store(0, std::memory_order_relaxed); });

}  // namespace

pid_t self() {
    pid_t pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) cached_pid.store(pid = getpid(), std::memory_order_relaxed);
    return pid;
}

bool process_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

uint64_t random_token() {
    uint64_t token = 0;
    while (getrandom(&token, sizeof token, 0) != sizeof token) {
    }
    return token;
}

}  // namespace pc::platform
