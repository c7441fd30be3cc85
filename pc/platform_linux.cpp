// The PC on Linux: a memfd mapped by every process of a run, a process-shared
// robust mutex, futexes.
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

region create_region() {
    int fd = memfd_create(memfd_label, 0);  // no CLOEXEC: children inherit it
    if (fd < 0) fail("memfd_create");
    if (ftruncate(fd, sizeof(state)) != 0) {
        close(fd);
        fail("ftruncate");
    }
    void *p = mmap(nullptr, sizeof(state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        fail("mmap");
    }
    return {fd, static_cast<state *>(p)};
}

region open_region(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(sizeof(state))) return {};
    char link[64], target[128];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = 0;
    if (std::strncmp(target, "/memfd:zephrin-pc", 17) != 0) return {};
    void *p = mmap(nullptr, sizeof(state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return {};
    return {fd, static_cast<state *>(p)};
}

void close_region(region r) {
    if (r.s) munmap(r.s, sizeof(state));
    if (r.fd >= 0) close(r.fd);
}

void init_lock(state &s) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s.lock, &ma);
    pthread_mutexattr_destroy(&ma);
}

void lock(state &s) {
    int r = pthread_mutex_lock(&s.lock);
    // A program died holding the lock; the state is plain data and every
    // update leaves it usable, so carry on.
    if (r == EOWNERDEAD) pthread_mutex_consistent(&s.lock);
}

void unlock(state &s) { pthread_mutex_unlock(&s.lock); }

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

pid_t self() { return getpid(); }

bool process_alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

uint64_t random_token() {
    uint64_t token = 0;
    while (getrandom(&token, sizeof token, 0) != sizeof token) {
    }
    return token;
}

}  // namespace pc::platform
