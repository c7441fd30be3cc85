// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ansi_renderer.h"
#include "console_strings.h"
#include "platform.h"

namespace pc {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- modes ----

// The modes every child finds: a line-editing terminal with echo whose Ctrl-C
// interrupts. Ctrl-S, Ctrl-Z and Ctrl-\ do nothing: a stopped output or a
// stopped child would leave the program that waits for it waiting for ever.
// A line feed returns the carriage too (ONLRET: the console does it, so the
// kernel adds no CR to every line, which would cost most of the output's time).
void standard_modes(termios &t) {
    t.c_iflag = ICRNL | IUTF8;
    t.c_oflag = OPOST | ONLRET;
    t.c_cflag = (t.c_cflag & (CBAUD | CBAUDEX)) | CS8 | CREAD;
    // TOSTOP: what a child left running in the background stops when it
    // writes, rather than write over the next program's screen.
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN | TOSTOP;
    for (auto &c : t.c_cc) c = _POSIX_VDISABLE;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VERASE] = 0x7F;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VWERASE] = 0x17;
    t.c_cc[VLNEXT] = 0x16;
    t.c_cc[VREPRINT] = 0x12;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void set_standard_modes(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    standard_modes(t);
    tcsetattr(fd, TCSANOW, &t);
}

// ---- keys ----

// Extended keys as the sequences a Linux terminal sends for them; the rest of
// the extended keys have none that every program knows, and are dropped.
struct extended_key {
    uint8_t scan;
    std::string_view bytes;
};
constexpr extended_key extended_keys[] = {
    {0x48, "\x1b[A"},  {0x50, "\x1b[B"},  {0x4D, "\x1b[C"},  {0x4B, "\x1b[D"},
    {0x47, "\x1b[H"},  {0x4F, "\x1b[F"},  {0x52, "\x1b[2~"}, {0x53, "\x1b[3~"},
    {0x49, "\x1b[5~"}, {0x51, "\x1b[6~"}, {0x3B, "\x1bOP"},  {0x3C, "\x1bOQ"},
    {0x3D, "\x1bOR"},  {0x3E, "\x1bOS"},
};
constexpr uint8_t scan_backspace = 0x0E;

// What the console's input receives for a PC key word.
std::string_view key_bytes(uint16_t word, char &one) {
    uint8_t ch = key_char(word), scan = key_scan(word);
    if (ch != 0 && ch != 0xE0) {
        // Backspace sends DEL, the erase character of a Linux terminal.
        one = char(ch == 0x08 && scan == scan_backspace ? 0x7F : ch);
        return {&one, 1};
    }
    for (const auto &k : extended_keys)
        if (k.scan == scan) return k.bytes;
    return {};
}

// ---- the run's processes ----

bool read_text(const char *path, char *buf, size_t size, size_t &n) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t r = read(fd, buf, size - 1);
    close(fd);
    if (r < 0) return false;
    n = size_t(r);
    buf[n] = 0;
    return true;
}

// The tasks (threads) of process `pid`, or of this process for 0.
std::vector<long> tasks_of(pid_t pid) {
    char dir[64];
    if (pid == 0) std::snprintf(dir, sizeof dir, "/proc/self/task");
    else std::snprintf(dir, sizeof dir, "/proc/%d/task", int(pid));
    std::vector<long> out;
    DIR *d = opendir(dir);
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        char *end;
        long tid = std::strtol(e->d_name, &end, 10);
        if (*end == 0 && tid > 0) out.push_back(tid);
    }
    closedir(d);
    return out;
}

// Every process below this one: its children (as their subreaper, also the
// orphans of what it started) and theirs. Only the run's own processes are
// read, whatever else runs on the machine.
std::vector<pid_t> descendants() {
    std::vector<pid_t> out;
    auto add_children = [&out](pid_t pid) {
        for (long tid : tasks_of(pid)) {
            char path[96], buf[4096];
            if (pid == 0) std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", tid);
            else std::snprintf(path, sizeof path, "/proc/%d/task/%ld/children", int(pid), tid);
            size_t n;
            if (!read_text(path, buf, sizeof buf, n)) continue;
            for (char *p = buf;;) {
                char *end;
                long child = std::strtol(p, &end, 10);
                if (end == p) break;
                if (child > 0 && out.size() < 4096) out.push_back(pid_t(child));
                p = end;
            }
        }
    };
    add_children(0);
    for (size_t i = 0; i < out.size(); ++i) add_children(out[i]);
    return out;
}

// The state letter in /proc/PID[/task/TID]/stat, 0 when it is gone.
char state_of(const char *dir) {
    char path[96], buf[1024];
    std::snprintf(path, sizeof path, "%s/stat", dir);
    size_t n;
    if (!read_text(path, buf, sizeof buf, n)) return 0;
    const char *close_paren = std::strrchr(buf, ')');  // the name may hold anything
    return close_paren && close_paren[1] == ' ' ? close_paren[2] : 0;
}

// The calls a program waits for its input in.
bool waits_for_input(long nr) {
    static constexpr long calls[] = {
        SYS_read, SYS_readv, SYS_pread64, SYS_preadv, SYS_preadv2,
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
        SYS_ppoll, SYS_pselect6, SYS_epoll_pwait, SYS_epoll_pwait2, SYS_io_uring_enter,
    };
    for (long c : calls)
        if (c == nr) return true;
    return false;
}

// The foreground group `pgrp` seems to wait for input: none of its threads
// runs, and one sleeps in a call that waits for input. Only a hint for the
// PC's idleness (hosts pace their frames by it, tests wait for it): the keys
// do not depend on it.
bool group_waits(pid_t pgrp) {
    bool one_waits = false;
    for (pid_t pid : descendants()) {
        if (getpgid(pid) != pgrp) continue;
        for (long tid : tasks_of(pid)) {
            char dir[64];
            std::snprintf(dir, sizeof dir, "/proc/%d/task/%ld", int(pid), tid);
            char st = state_of(dir);
            if (st == 'R') return false;
            if (st != 'S') continue;
            char path[96], buf[512];
            std::snprintf(path, sizeof path, "%s/syscall", dir);
            size_t n;
            if (!read_text(path, buf, sizeof buf, n)) continue;
            char *end;
            long nr = std::strtol(buf, &end, 10);
            if (end != buf && waits_for_input(nr)) one_waits = true;
        }
    }
    return one_waits;
}

}  // namespace

void end_leftovers(pid_t leader, bool session, std::chrono::milliseconds grace) {
    auto members = [&] {
        std::vector<pid_t> out;
        for (pid_t pid : descendants())
            if ((session ? getsid(pid) : getpgid(pid)) == leader) out.push_back(pid);
        return out;
    };
    auto reap = [](const std::vector<pid_t> &pids) {
        for (pid_t pid : pids) waitpid(pid, nullptr, WNOHANG);
    };
    auto alive = [&](const std::vector<pid_t> &pids) {
        for (pid_t pid : pids) {
            char dir[32];
            std::snprintf(dir, sizeof dir, "/proc/%d", int(pid));
            char st = state_of(dir);
            if (st != 0 && st != 'Z' && st != 'X') return true;
        }
        return false;
    };
    for (int sig : {SIGHUP, SIGKILL}) {
        auto pids = members();
        bool group = kill(-leader, 0) == 0;
        if (pids.empty() && !group) return;
        if (group) kill(-leader, sig);
        for (pid_t pid : pids) kill(pid, sig);
        if (sig == SIGHUP) {
            if (group) kill(-leader, SIGCONT);
            for (pid_t pid : pids) kill(pid, SIGCONT);
            // The grace: they may write their files and go.
            auto until = steady::now() + grace;
            while (steady::now() < until) {
                reap(pids);
                pids = members();
                if (!alive(pids) && kill(-leader, 0) != 0) return;
                std::this_thread::sleep_for(5ms);
            }
        } else {
            // Killed ones that had children hand them on to this process.
            for (int round = 0; round < 8 && !pids.empty(); ++round) {
                reap(pids);
                pids = members();
                for (pid_t pid : pids) kill(pid, SIGKILL);
                if (!alive(pids)) break;
                std::this_thread::sleep_for(5ms);
            }
            reap(pids);
        }
    }
}

namespace {

// ---- the watcher ----

// A process of its own that outlives the creator: the creator tells it each
// child's start and end through a pipe, and when the pipe ends (the creator
// ended, however) it ends the running children's groups as end_leftovers
// does, and wakes every sleeper on the PC so that its programs see their
// creator gone. Forked, so it calls only what is safe after a fork.
struct watcher {
    pid_t pid = -1;
    int to = -1;  // the creator's end of the pipe

    void start(machine &m) {
        int p[2];
        if (!platform::make_pipe(p)) return;
        pid_t child = fork();
        if (child < 0) {
            close(p[0]);
            close(p[1]);
            return;
        }
        if (child == 0) watch(m, p[0]);
        close(p[0]);
        pid = child;
        to = p[1];
    }

    void tell(pid_t started_or_ended) {
        int32_t v = int32_t(started_or_ended);
        if (to >= 0) [[maybe_unused]] ssize_t n = write(to, &v, sizeof v);
    }

    void stop() {
        if (to < 0) return;
        close(to);
        to = -1;
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }

    [[noreturn]] static void watch(machine &m, int from) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
        // Nothing of the creator's stays open here: the console's master
        // must close with the creator.
        if (from != 3) {
            dup2(from, 3);
            from = 3;
        }
        syscall(SYS_close_range, 0u, 2u, 0u);
        syscall(SYS_close_range, 4u, ~0u, 0u);
        fcntl(from, F_SETFL, 0);
        pid_t groups[64];
        int count = 0;
        for (;;) {
            int32_t v;
            ssize_t n = read(from, &v, sizeof v);
            if (n < 0 && errno == EINTR) continue;
            if (n != ssize_t(sizeof v)) break;
            if (v > 0 && count < 64) {
                groups[count++] = v;
            } else if (v < 0) {
                for (int i = 0; i < count; ++i)
                    if (groups[i] == -v) groups[i--] = groups[--count];
            }
        }
        m.wake_all();
        for (int i = 0; i < count; ++i) {
            kill(-groups[i], SIGHUP);
            kill(-groups[i], SIGCONT);
        }
        // The grace, cut short once every group has gone.
        auto any_left = [&] {
            for (int i = 0; i < count; ++i)
                if (kill(-groups[i], 0) == 0) return true;
            return false;
        };
        for (int step = 0; step < leftover_grace / 5ms && any_left(); ++step) {
            timespec pause{0, 5'000'000};
            nanosleep(&pause, nullptr);
        }
        for (int i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
        _exit(0);
    }
};

// ---- the console ----

// Console output drawn on the PC; "ESC[6n" answered with the cursor.
class output_handler final : public ansi::parser_handler {
public:
    output_handler(ansi::screen &screen, int master) : screen_(screen), master_(master) { reset(); }
    // A fresh pen and cursor at the PC's, as for a program just started.
    void reset() { state_.emplace(screen_); }
    ansi::state &state() { return *state_; }
    void print(uint8_t ch) override { state_->print(ch); }
    void print_run(const uint8_t *chars, size_t count) override { state_->print_run(chars, count); }
    void control(uint8_t ch) override {
        if (ch == '\n' && line_feed_returns_) state_->control('\r');
        state_->control(ch);
    }
    // The output modes the program set: with ONLRET (and no ONLCR, which
    // brings its own CR) a line feed returns the carriage.
    void output_modes(tcflag_t oflag) {
        line_feed_returns_ = (oflag & OPOST) && (oflag & ONLRET) && !(oflag & ONLCR);
    }
    void csi(const ansi::csi_command &command) override {
        if (command.final == 'n' && command.private_marker == 0 && command.param(0, 0) == 6) {
            char reply[24];
            int n = std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", state_->row() + 1, state_->col() + 1);
            [[maybe_unused]] ssize_t w = write(master_, reply, size_t(n));
            return;
        }
        state_->csi(command);
    }

private:
    ansi::screen &screen_;
    std::optional<ansi::state> state_;
    int master_;
    bool line_feed_returns_ = true;
};

class pty_console final : public console {
public:
    pty_console(machine &m, int master, int slave, std::string slave_path)
        : m_(m), master_(master), slave_(slave), slave_path_(std::move(slave_path)), screen_(m),
          handler_(screen_, master) {
        parser_.emplace(handler_);
        if (!platform::make_pipe(stop_)) stop_[0] = stop_[1] = -1;
        // Orphans of what the run starts come here, to be ended with it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        watcher_.start(m);
        output_thread_ = std::thread([this] { output_loop(); });
        input_thread_ = std::thread([this] { input_loop(); });
    }

    ~pty_console() override {
        stopping_ = true;
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_[1], &b, 1);
        m_.wake_all();
        output_thread_.join();
        input_thread_.join();
        watcher_.stop();
        for (int fd : {master_, slave_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }

    void prepare_child(posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr, bool input) override {
        short flags = 0;
        posix_spawnattr_getflags(&attr, &flags);
        posix_spawnattr_setflags(&attr, short(flags | POSIX_SPAWN_SETSID));
        // Opened by the new session's leader, the console becomes its
        // controlling terminal: /dev/tty is the console too. Where nobody can
        // type, its input is empty instead.
        bool typed = input && !m_.no_keyboard();
        posix_spawn_file_actions_addopen(&actions, 1, slave_path_.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (typed) posix_spawn_file_actions_adddup2(&actions, 1, 0);
        else if (input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }

    void child_started(pid_t pid) override {
        {
            std::lock_guard lock(input_mutex_);
            child_ = pid;
            sent_.clear();
        }
        watcher_.tell(pid);
        stir();
    }

    void child_done() override {
        pid_t child;
        {
            std::lock_guard lock(input_mutex_);
            child = std::exchange(child_, 0);
        }
        drain();
        if (child > 0) {
            // What it left running writes nothing more on the PC's screen.
            discard_ = true;
            end_leftovers(child, true);
            watcher_.tell(-child);
            drain();
            discard_ = false;
        }
        {
            std::lock_guard lock(input_mutex_);
            take_back();
        }
        std::lock_guard lock(output_mutex_);
        tcflush(slave_, TCIFLUSH);  // what it left in its input that was no key
        set_standard_modes(slave_);
        // The next program starts with a fresh pen and no half sequence.
        decoder_.finish([this](const uint8_t *bytes, size_t count) { parser_->feed(bytes, count); });
        screen_.flush();
        handler_.reset();
        parser_.emplace(handler_);
        filter_ = string_filter();
        decoder_ = text_decoder();
        stir();
    }

private:
    // How soon a Linux program on the console is first looked at for
    // waiting, and the longest pause between looks; and how long a child has
    // to find the PC before its keys go to the console anyway.
    static constexpr std::chrono::milliseconds first_look{20}, last_look_pause{1000}, find_pc{2000};

    // Something changed that the input thread decides by (a child's start or
    // end, output): it looks again. Only a sleeping thread needs the wake-up.
    void stir() {
        stirred_ = true;
        if (resting_.exchange(false)) m_.wake_key_sleepers();
    }

    // Draws everything written so far. Only a read that finds nothing moves
    // what the kernel still holds on its way to the master (a read that finds
    // the echo of a key can leave the program's answer behind it), so reading
    // goes on until one finds nothing; a program that never stops writing is
    // drawn a few chunks at a time.
    void drain() {
        std::lock_guard lock(output_mutex_);
        static constexpr size_t chunk = 1 << 16;
        static constexpr int most_chunks = 16;
        if (!buf_) buf_ = std::make_unique<char[]>(chunk);
        bool any = false;
        for (int chunks = 0; chunks < most_chunks;) {
            ssize_t n = read(master_, buf_.get(), chunk);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            ++chunks;
            if (discard_) continue;
            if (!any) {
                int row, col;
                m_.cursor(row, col);
                handler_.state().place(row, col);
                termios t{};
                if (tcgetattr(slave_, &t) == 0) handler_.output_modes(t.c_oflag);
                any = true;
            }
            filter_.feed(reinterpret_cast<const uint8_t *>(buf_.get()), size_t(n),
                         [this](const uint8_t *bytes, size_t count) {
                             decoder_.feed(
                                 bytes, count, [this](const uint8_t *b, size_t c) { parser_->feed(b, c); },
                                 [this](uint8_t code) { handler_.print(code); });
                         });
        }
        if (!any) return;
        screen_.flush();
        output_seen_ = true;
        stir();  // a program that reads mostly prompts first
    }

    void output_loop() {
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (!stopping_) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) drain();
            // The creator keeps the slave open, so the master never hangs up.
            if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        }
    }

    // The foreground group holds a program on the PC.
    bool pc_group(pid_t pgrp) const {
        pid_t members[max_programs_seen];
        return pc_members(pgrp, members) > 0;
    }
    // The programs on the PC in group `pgrp`, into `out`; how many.
    int pc_members(pid_t pgrp, pid_t *out) const {
        pid_t programs[max_programs_seen];
        int n = m_.programs(programs, max_programs_seen), found = 0;
        for (int i = 0; i < n; ++i)
            if (getpgid(programs[i]) == pgrp) out[found++] = programs[i];
        return found;
    }

    // Keys in the PC's buffer to the console, in order, while it has room;
    // false when it has none.
    bool give_keys(pid_t pgrp) {
        // Makes the kernel pass the bytes on now, so a reader is awake (not
        // seen asleep in its read) when it is looked at next.
        struct pass_on {
            int slave;
            ~pass_on() {
                pollfd p{slave, POLLIN, 0};
                poll(&p, 1, 0);
            }
        } pass{slave_};
        while (auto word = m_.peek_key()) {
            if (*word == key_break) {
                // As a terminal's interrupt key; the break flag stays set
                // for the program on the PC that looks next.
                m_.poll_key();
                kill(-pgrp, SIGINT);
                ++given_;
                continue;
            }
            char one;
            std::string_view bytes = key_bytes(*word, one);
            if (!bytes.empty()) {
                ssize_t n = write(master_, bytes.data(), bytes.size());
                if (n < 0 && errno == EAGAIN) return false;
                ++given_;
                if (n == ssize_t(bytes.size())) {
                    if (sent_.size() >= max_sent) sent_.erase(sent_.begin());
                    sent_.push_back({*word, std::string(bytes)});
                }
            }
            m_.poll_key();
        }
        return true;
    }

    // The keys given to the console that nobody read, back to the front of
    // the PC's buffer in their order. The console's input is read whole in
    // one non-canonical read with the modes put back after; bytes that are
    // not the end of what was given (a line edited, an answer to "ESC[6n")
    // are dropped.
    void take_back() {
        if (sent_.empty()) return;
        termios saved{};
        bool modes = tcgetattr(slave_, &saved) == 0;
        if (modes) {
            termios all = saved;
            all.c_lflag &= tcflag_t(~ICANON);
            all.c_cc[VMIN] = 0;
            all.c_cc[VTIME] = 0;
            tcsetattr(slave_, TCSANOW, &all);
        }
        std::string unread;
        char buf[4096];
        for (ssize_t n; (n = read(slave_, buf, sizeof buf)) > 0;) unread.append(buf, size_t(n));
        if (modes) tcsetattr(slave_, TCSANOW, &saved);
        size_t total = 0, k = sent_.size();
        while (k > 0 && total < unread.size()) total += sent_[--k].bytes.size();
        std::string given;
        for (size_t i = k; i < sent_.size(); ++i)
            for (char c : sent_[i].bytes) {  // as the terminal's input modes stored them
                if (c == '\r' && (saved.c_iflag & IGNCR)) continue;
                if (c == '\r' && (saved.c_iflag & ICRNL)) c = '\n';
                else if (c == '\n' && (saved.c_iflag & INLCR)) c = '\r';
                given += c;
            }
        if (!unread.empty() && given == unread) {
            std::vector<uint16_t> words;
            for (size_t i = k; i < sent_.size(); ++i) words.push_back(sent_[i].word);
            m_.unread_keys(words.data(), int(words.size()));
        }
        sent_.clear();
    }

    // Sleeps until a key comes or `timeout_ms` passes (<0: never), or a
    // stir when `stirrable`; as a program on the PC waiting for a key when
    // `counted`.
    bool sleep(int timeout_ms, bool counted, uint32_t seen, bool stirrable) {
        if (stirrable) resting_ = true;
        if (!(stirrable && stirred_)) {
            if (counted) m_.wait_key(timeout_ms);
            else m_.wait_key_arrival(seen, timeout_ms);
        }
        resting_ = false;
        return !stopping_;
    }

    // Woken by a key, a stir, or a program's coming and going. While a Linux
    // program has the console and does not seem to wait for input, it is
    // also looked at now and then (20 ms after a reason, the pause doubling
    // up to a second); otherwise nothing wakes this thread.
    void input_loop() {
        auto delay = first_look;
        pid_t last_pgrp = 0;
        // The group last seen with programs on the PC, and those programs.
        pid_t pc_pgrp = 0;
        pid_t pc_seen[max_programs_seen];
        int pc_seen_count = 0;
        auto pc_program_ending = [&](pid_t pgrp) {
            if (pgrp != pc_pgrp) return false;
            if (kill(-pgrp, 0) != 0) return true;  // nobody left to read
            for (int i = 0; i < pc_seen_count; ++i)
                if (kill(pc_seen[i], 0) == 0) return true;
            return false;
        };
        bool waits = false;
        auto last_look = steady::time_point{};
        uint32_t settled = m_.settle_asks();
        while (!stopping_) {
            uint32_t seen = m_.key_arrival_seq();
            if (stirred_.exchange(false)) delay = first_look;
            if (uint32_t ask = m_.settle_asks(); ask != settled) {
                // A program on the PC whose child ended: what the child wrote
                // is drawn, and its keys come back, before it goes on.
                drain();
                {
                    std::lock_guard lock(input_mutex_);
                    pid_t fg = tcgetpgrp(master_);
                    if (fg > 0 && pc_group(fg)) take_back();
                }
                m_.settled(settled = ask);
            }
            pid_t pgrp = tcgetpgrp(master_);
            bool linux_program = false, full = false, ending = false;
            auto now = steady::now();
            {
                std::lock_guard lock(input_mutex_);
                pid_t members[max_programs_seen];
                int pc_count = pgrp > 0 ? pc_members(pgrp, members) : 0;
                if (pc_count > 0) {
                    take_back();  // the keys a Linux program did not read are for this one
                    pc_pgrp = pgrp;
                    std::copy(members, members + pc_count, pc_seen);
                    pc_seen_count = pc_count;
                } else if (pgrp > 0 && pc_program_ending(pgrp)) {
                    // A program of the group let the PC go and has not ended
                    // yet: the keys stay for whoever reads the PC next.
                    ending = true;
                } else if (pgrp > 0) {
                    linux_program = true;
                    if (pgrp != last_pgrp) {  // a group just came: is it a program on the PC?
                        started_ = now;
                        shown_ = false;
                        output_seen_ = false;
                        waits = false;
                        last_look = {};
                    }
                    if (!shown_ && (output_seen_ || now - started_ >= find_pc)) shown_ = true;
                    uint64_t before = given_;
                    if (shown_) full = !give_keys(pgrp);
                    if (given_ != before) {
                        // It has keys to take: looked at again once it had the time to.
                        waits = false;
                        last_look = now;
                        delay = first_look;
                    }
                }
                last_pgrp = pgrp;
            }
            if (ending) {
                // Looked at again until it has ended (its end wakes nothing here).
                if (!sleep(int(delay.count()), false, seen, true)) return;
                delay = std::min(delay * 2, last_look_pause);
                continue;
            }
            if (!linux_program) {
                if (!sleep(-1, false, seen, true)) return;
                continue;
            }
            bool look = now - last_look >= first_look;
            if (look) {
                waits = group_waits(pgrp);
                last_look = now;
                if (waits && !shown_) {
                    std::lock_guard lock(input_mutex_);
                    shown_ = true;
                    continue;
                }
            }
            if (full) {
                // Waits for room: the program reads, or it ends.
                pollfd p[2] = {{master_, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
                poll(p, 2, int(first_look.count()));
                continue;
            }
            if (waits) {
                // Its prompt is on the screen before the PC counts as waiting;
                // then nothing but a key, output or an end wakes this thread.
                drain();
                if (!sleep(-1, true, seen, true)) return;
                waits = false;
                continue;
            }
            auto left = look ? delay : std::chrono::ceil<std::chrono::milliseconds>(last_look + first_look - now);
            if (!shown_) left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(started_ + find_pc - now));
            left = std::max(left, std::chrono::milliseconds(1));
            if (!sleep(int(left.count()), false, seen, left > first_look)) return;
            if (look) delay = std::min(delay * 2, last_look_pause);
        }
    }

    static constexpr int max_programs_seen = 64;
    static constexpr size_t max_sent = 512;
    struct sent_key {
        uint16_t word;
        std::string bytes;
    };

    machine &m_;
    int master_, slave_;
    std::string slave_path_;
    int stop_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stirred_{false};  // a reason to look again came
    std::atomic<bool> resting_{false};  // the input thread sleeps on the PC's key event
    std::atomic<bool> output_seen_{false};
    std::atomic<bool> discard_{false};  // output of an ended child's leftovers
    watcher watcher_;

    std::mutex input_mutex_;  // what follows, up to the output's
    pid_t child_ = 0;
    steady::time_point started_{};
    bool shown_ = true;  // the child is a Linux program: its keys go to the console
    std::vector<sent_key> sent_;  // keys given to the console since it last had none
    uint64_t given_ = 0;          // keys given, counted

    std::mutex output_mutex_;
    ansi::pc_screen screen_;
    output_handler handler_;
    std::optional<ansi::parser> parser_;
    string_filter filter_;
    text_decoder decoder_;
    std::unique_ptr<char[]> buf_;

    std::thread output_thread_, input_thread_;
};

console *the_own_console = nullptr;

}  // namespace

std::unique_ptr<console> console::open(machine &m) {
    // Never a standard descriptor, whatever this program was started with.
    int master = platform::above_standard(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), true);
    if (master < 0) return nullptr;
    char path[128];
    int slave = -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0 ||
        (slave = platform::above_standard(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC), true)) < 0) {
        close(master);
        return nullptr;
    }
    struct stat st{};
    if (fstat(slave, &st) != 0) {
        close(slave);
        close(master);
        return nullptr;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    set_standard_modes(slave);
    winsize ws{};
    ws.ws_row = text_rows;
    ws.ws_col = text_columns;
    ioctl(slave, TIOCSWINSZ, &ws);
    m.set_console_device(st.st_rdev);
    return std::make_unique<pty_console>(m, master, slave, path);
}

console *own_console() { return the_own_console; }
void set_own_console(console *c) { the_own_console = c; }

namespace {

bool is_console(int fd, uint64_t device) {
    struct stat st{};
    return device != 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && uint64_t(st.st_rdev) == device;
}

// This program's standard stream that is the PC's console, or -1.
int console_stream(const machine &m) {
    uint64_t device = m.console_device();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (is_console(fd, device)) return fd;
    return -1;
}

// The child running as this program's job on the PC's console.
pid_t the_job = 0;

}  // namespace

void prepare_child(const machine &m, posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr) {
    if (the_own_console) {
        the_own_console->prepare_child(actions, attr, true);
        return;
    }
    // A job of its own that has the console: the kernel then tells the
    // creator's console that a Linux program has it, not this program.
    int fd = console_stream(m);
    if (fd < 0 || tcgetpgrp(fd) != getpgrp()) return;
    short flags = 0;
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setflags(&attr, short(flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_addtcsetpgrp_np(&actions, fd);
}

void child_started(machine &m, pid_t pid) {
    if (the_own_console) {
        the_own_console->child_started(pid);
        return;
    }
    int fd = console_stream(m);
    if (fd >= 0 && tcgetpgrp(fd) == pid) {
        the_job = pid;
        m.wake_key_sleepers();  // the creator's console looks again
    }
}

void child_done(machine &m) {
    if (the_own_console) {
        the_own_console->child_done();
        return;
    }
    if (pid_t job = std::exchange(the_job, 0)) {
        // The console back to this program first (from the background, so
        // SIGTTOU is held meanwhile): what the job left is then in the
        // background, and stops when it writes (TOSTOP) until it has ended.
        int fd = console_stream(m);
        sigset_t ttou, before;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &ttou, &before);
        if (fd >= 0) tcsetpgrp(fd, getpgrp());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        end_leftovers(job, false);
    }
    int fd = console_stream(m);
    if (fd < 0) return;
    m.settle_console();
    tcflush(fd, TCIFLUSH);  // what is left is no key
    set_standard_modes(fd);
}

}  // namespace pc
