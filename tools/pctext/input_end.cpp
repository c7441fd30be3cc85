// SPDX-License-Identifier: GPL-3.0-or-later
#include "input_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

// How long the PC must stay waiting with nothing left to type before the
// run is hung up: the host may be handing over the last keys it holds.
constexpr int settle_ms = 200;
// How long the run has to end after the hang-up before it is killed.
constexpr auto hang_up_grace = std::chrono::seconds(5);

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool no_terminal_at_all() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (isatty(fd)) return false;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return true;
    close(tty);
    return false;
}

}  // namespace

bool input_end::start(pc::machine &m, int input) {
    m_ = &m;
    input_ = input;
    if (pipe2(pipe_, O_CLOEXEC) != 0) return false;
    if (pipe2(stop_, O_CLOEXEC) != 0) return false;
    relay_ = std::thread([this] { relay(); });
    return true;
}

input_end::~input_end() {
    {
        std::lock_guard g(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (relay_.joinable()) {
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_[1], &b, 1);
        m_->wake_all();
        relay_.join();
    }
    for (int fd : {pipe_[0], pipe_[1], stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
}

void input_end::watch(pid_t leader, const std::string &program) {
    std::lock_guard g(lock_);
    leader_ = leader;
    program_ = program;
    changed_.notify_all();
}

void input_end::ended() {
    std::lock_guard g(lock_);
    ended_ = true;
    changed_.notify_all();
}

void input_end::relay() {
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{input_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        ssize_t r = read(input_, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) break;
        if (!write_all(pipe_[1], buf, size_t(r))) return;
    }
    // The write end stays open: for the host the keys only stop coming.
    {
        std::unique_lock g(lock_);
        changed_.wait(g, [&] { return leader_ != 0 || stopping_; });
        if (stopping_ || ended_) return;
    }
    while (!idle_for_good()) {
        std::lock_guard g(lock_);
        if (stopping_ || ended_) return;
    }
    hang_up();
}

// The PC waits for a key, nothing typed is on its way (in our pipe, or held
// by the host while the buffer was full), and it stays so for a moment;
// false when that is not (yet) so.
bool input_end::idle_for_good() {
    uint32_t seen = m_->wait_seq();
    int unread = 0;
    ioctl(pipe_[0], FIONREAD, &unread);
    if (unread > 0 || !m_->idle() || m_->held_keys() > 0) {
        m_->wait_for_waiter(seen, 1000);
        return false;
    }
    uint32_t arrived = m_->key_arrival_seq(), taken = m_->taken_seq();
    m_->wait_key_arrival(arrived, settle_ms);
    return m_->idle() && m_->held_keys() == 0 && m_->key_arrival_seq() == arrived && m_->taken_seq() == taken;
}

void input_end::hang_up() {
    std::unique_lock g(lock_);
    hung_up_ = true;
    std::fprintf(stderr, "%s: waiting for a key, but %s\n", program_.c_str(),
                 no_terminal_at_all() ? "there is no terminal to type it on" : "the input has ended");
    // As a terminal's hang-up would: every program may end in order (the
    // form closes its file), then what is left is killed.
    kill(-leader_, SIGHUP);
    kill(-leader_, SIGCONT);
    if (!changed_.wait_for(g, hang_up_grace, [&] { return ended_ || stopping_; })) kill(-leader_, SIGKILL);
}
