// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_state.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pc.h"
#include "platform.h"

namespace pc::term {

bool terminal_state::save(int fd) {
    if (tcgetattr(fd, &saved_) != 0) return false;
    // Started in the background: stopped here (SIGTTOU) until fg, before the
    // host handles SIGCONT, so that fg draws once.
    tcsetattr(fd, TCSANOW, &saved_);
    fd_ = fd;
    return true;
}

bool terminal_state::enter_raw() const {
    termios t = saved_;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

void terminal_state::restore(bool drain) const {
    if (fd_ >= 0) tcsetattr(fd_, drain ? TCSADRAIN : TCSANOW, &saved_);
}

namespace {

// State the signal handlers read: plain data and lock-free atomics only.
std::atomic<bool> dying{false};
std::atomic<int> writers{0};
std::atomic<bool> armed{false};
int out_fd_for_crash = -1;
int tty_fd_for_crash = -1;
termios saved_for_crash{};
constexpr size_t restore_capacity = 256;
char restore_buffer[2][restore_capacity];
std::atomic<size_t> restore_length[2];
std::atomic<int> restore_current{0};
int sig_pipe[2] = {-1, -1};
std::atomic<bool> end_signalled{false};  // SIGHUP or SIGTERM came through the pipe

// Every signal whose default ends the process, except the host's own: the
// terminal is given back before it ends.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGQUIT, SIGSYS,    SIGTRAP,
                                 SIGUSR1, SIGUSR2, SIGALRM,   SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                 SIGPWR,  SIGIO,   SIGSTKFLT};
constexpr int host_signals[] = {SIGWINCH, SIGTSTP, SIGCONT, SIGTERM, SIGHUP};
constexpr int max_signal = 65;
struct sigaction previous[max_signal];
bool installed[max_signal];

// Only async-signal-safe calls: the crash path uses it too. A terminal that
// takes nothing for `stall_ms` (-1: wait as long as it takes) ends the write.
bool raw_write(int fd, const char *p, size_t n, int stall_ms) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            if (poll(&pfd, 1, stall_ms) <= 0 && stall_ms >= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

void on_crash(int sig, siginfo_t *info, void *) {
    int saved_errno = errno;
    if (armed.exchange(false)) {
        dying.store(true);
        // Let a frame that is being written end, so the restore bytes are not
        // taken as part of one of its sequences (CAN cancels one regardless).
        for (int i = 0; i < 100 && writers.load() > 0; ++i) {
            timespec ts{0, 1000000};
            nanosleep(&ts, nullptr);
        }
        int cur = restore_current.load();
        raw_write(out_fd_for_crash, restore_buffer[cur], restore_length[cur].load(), 100);
        tcsetattr(tty_fd_for_crash, TCSANOW, &saved_for_crash);
    }
    // Die as the signal would have: the previous handler (a sanitizer's, or the
    // default) runs when a fault repeats or the re-raised signal arrives.
    sigaction(sig, &previous[sig], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);  // sent, not a fault: send it again
    errno = saved_errno;
}

void on_host_signal(int sig) {
    int saved_errno = errno;
    if (sig == SIGHUP || sig == SIGTERM) end_signalled.store(true);
    char b = char(sig);
    [[maybe_unused]] ssize_t n = write(sig_pipe[1], &b, 1);
    errno = saved_errno;
}

void install(int sig, void (*handler)(int), void (*action)(int, siginfo_t *, void *)) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (action) {
        sa.sa_sigaction = action;
        sa.sa_flags = SA_SIGINFO;
    } else {
        sa.sa_handler = handler;
        sa.sa_flags = SA_RESTART;
    }
    struct sigaction old {};
    if (sigaction(sig, &sa, &old) != 0) return;
    if (!installed[sig]) previous[sig] = old;
    installed[sig] = true;
    // A signal the process was started with ignored stays ignored.
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) sigaction(sig, &old, nullptr);
}

}  // namespace

ssize_t read_now(int fd, char *buf, size_t size) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0) {
        if (waiting == 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) return 0;
            errno = EAGAIN;
            return -1;
        }
        size = std::min(size, size_t(waiting));
    }
    return read(fd, buf, size);
}

bool write_all(int fd, std::string_view data) {
    writers.fetch_add(1);
    if (dying.load()) {
        writers.fetch_sub(1);
        return false;
    }
    bool ok = raw_write(fd, data.data(), data.size(), -1);
    writers.fetch_sub(1);
    return ok;
}

part_writer::part_writer(int fd) : fd_(fd), thread_([this] { run(); }) {}

part_writer::~part_writer() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    more_.notify_one();
    thread_.join();
}

void part_writer::add(std::string &part) {
    {
        std::lock_guard lock(mu_);
        parts_.push_back(std::move(part));
    }
    part.clear();
    more_.notify_one();
}

bool part_writer::flush() {
    std::unique_lock lock(mu_);
    written_.wait(lock, [this] { return parts_.empty() && !writing_; });
    return std::exchange(ok_, true);
}

void part_writer::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        more_.wait(lock, [this] { return stopping_ || !parts_.empty(); });
        if (parts_.empty()) return;
        std::string part = std::move(parts_.front());
        parts_.pop_front();
        writing_ = true;
        lock.unlock();
        bool ok = ok_ && write_all(fd_, part);
        lock.lock();
        ok_ = ok;
        writing_ = false;
        if (parts_.empty()) written_.notify_all();
    }
}

void set_restore_bytes(std::string_view bytes) {
    int next = 1 - restore_current.load();
    size_t n = std::min(bytes.size(), restore_capacity);
    std::memcpy(restore_buffer[next], bytes.data(), n);
    restore_length[next].store(n);
    restore_current.store(next);
}

bool arm(int out_fd, const terminal_state &tty, std::string_view restore_bytes) {
    if (sig_pipe[0] < 0 && !platform::make_pipe(sig_pipe)) return false;
    out_fd_for_crash = out_fd;
    tty_fd_for_crash = tty.fd();
    saved_for_crash = tty.saved();
    set_restore_bytes(restore_bytes);
    dying.store(false);
    armed.store(true);
    for (int sig : crash_signals) install(sig, nullptr, on_crash);
    for (int sig : host_signals) install(sig, on_host_signal, nullptr);
    return true;
}

void disarm() {
    armed.store(false);
    for (int sig : crash_signals) default_action(sig);
    for (int sig : host_signals) default_action(sig);
}

void default_action(int sig) {
    if (sig > 0 && sig < max_signal && installed[sig]) {
        sigaction(sig, &previous[sig], nullptr);
        installed[sig] = false;
    }
}

void handle_again(int sig) {
    for (int s : host_signals)
        if (s == sig) install(sig, on_host_signal, nullptr);
}

int signal_fd() { return sig_pipe[0]; }

bool end_coming() {
    if (end_signalled.load() || pc::end_requested() != 0) return true;
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && (sigismember(&pending, SIGHUP) == 1 || sigismember(&pending, SIGTERM) == 1);
}

void never_stop() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, nullptr);
    sigaction(SIGTTIN, &ignore, nullptr);
}

bool stop_process_group(int tty_fd) {
    // This process stops by a signal to this thread alone, taken before
    // raise() returns: one sent to the process may be taken by another thread
    // after the handler is back, which catches it, and Ctrl+Z starts over and
    // over (a storm of frames, a child stopped again after fg). The group's
    // other members get theirs while this process ignores it. The kernel
    // keeps it for this one even so while its first thread blocks it (as in
    // posix_spawn), and it would stop this process before raise(), which then
    // stops it again after fg: setting SIG_IGN once more drops it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTSTP, &ignore, nullptr);
    kill(0, SIGTSTP);
    sigaction(SIGTSTP, &ignore, nullptr);
    default_action(SIGTSTP);
    // The SIGCONT that ends this stop only lets the process go on (the kernel
    // drops it then): read from the signal pipe later, it could not be told
    // from one that ends a stop the host did not see coming, and a Ctrl+Z
    // typed right after fg would be drawn again twice.
    default_action(SIGCONT);
    raise(SIGTSTP);
    // A shell that hangs up sends SIGHUP, then SIGCONT, and goes: stopped
    // again now, the group could be left stopped for good (a stop still
    // under way as the shell's exit looks for stopped groups to continue).
    bool ending = end_coming();
    // Continued in the background (bg): setting the terminal stops the group
    // again (SIGTTOU) until fg, as it stops any program that needs the
    // terminal; a group no shell controls gets an error instead.
    termios now{};
    if (!ending && tcgetattr(tty_fd, &now) == 0) tcsetattr(tty_fd, TCSANOW, &now);
    // The SIGCONT of fg is kept queued too if the first thread stopped with
    // every signal blocked; through the signal pipe it would set the terminal
    // up a second time: SIG_IGN drops it.
    struct sigaction plain {};
    sigaction(SIGCONT, &ignore, &plain);
    sigaction(SIGCONT, &plain, nullptr);
    handle_again(SIGCONT);
    handle_again(SIGTSTP);
    return !ending && !end_coming();
}

}  // namespace pc::term
