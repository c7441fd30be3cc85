#include "console_pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

#include "ansi_renderer.h"
#include "console_strings.h"

namespace pc {

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- modes ----

// The modes every child finds: a line-editing terminal with echo whose Ctrl-C
// interrupts. Ctrl-S, Ctrl-Z and Ctrl-\ do nothing: a stopped output or a
// stopped child would leave the program that waits for it waiting for ever.
void standard_modes(termios &t) {
    t.c_iflag = ICRNL | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & (CBAUD | CBAUDEX)) | CS8 | CREAD;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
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
    if (word == key_break) word = key_word(0x2E, 0x03);  // Ctrl-Break interrupts as Ctrl-C does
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

// ---- who reads the console ----

bool read_text(const std::string &path, char *buf, size_t size, size_t &n) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t r = read(fd, buf, size - 1);
    close(fd);
    if (r < 0) return false;
    n = size_t(r);
    buf[n] = 0;
    return true;
}

struct proc_stat {
    char state = 0;
    long pgrp = 0, tty_nr = 0, tpgid = 0;
};

std::optional<proc_stat> stat_of(pid_t pid) {
    char buf[1024];
    size_t n;
    if (!read_text("/proc/" + std::to_string(pid) + "/stat", buf, sizeof buf, n)) return std::nullopt;
    const char *close_paren = std::strrchr(buf, ')');  // the name may hold anything
    if (!close_paren) return std::nullopt;
    proc_stat st;
    long ppid, session;
    if (std::sscanf(close_paren + 1, " %c %ld %ld %ld %ld %ld", &st.state, &ppid, &st.pgrp, &session, &st.tty_nr,
                    &st.tpgid) != 6)
        return std::nullopt;
    return st;
}

bool syscall_is(long nr, std::initializer_list<long> set) {
    for (long s : set)
        if (s == nr) return true;
    return false;
}

class console_watch {
public:
    console_watch(dev_t rdev, std::string slave_path)
        : tty_nr_(long((minor(rdev) & 0xFF) | (major(rdev) << 8) | ((minor(rdev) & ~0xFFu) << 12))),
          slave_path_(std::move(slave_path)) {}

    // A process of the foreground group `pgrp` that is blocked reading the
    // console, or 0.
    pid_t reader(pid_t pgrp) {
        if (last_ > 0 && reading(last_, pgrp)) return last_;
        if (reading(pgrp, pgrp)) return last_ = pgrp;
        // A script's commands run in its group under other ids; looking at
        // every process costs more, so only now and then.
        auto now = steady::now();
        if (now - last_scan_ < 200ms) return 0;
        last_scan_ = now;
        DIR *d = opendir("/proc");
        if (!d) return 0;
        pid_t found = 0;
        while (dirent *e = readdir(d)) {
            char *end;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end || pid <= 0 || pid == pgrp) continue;
            if (reading(pid_t(pid), pgrp)) {
                found = pid_t(pid);
                break;
            }
        }
        closedir(d);
        return last_ = found;
    }

    bool reading(pid_t pid, pid_t pgrp) const {
        auto st = stat_of(pid);
        if (!st || st->tty_nr != tty_nr_ || st->pgrp != pgrp || st->tpgid != pgrp || st->state != 'S') return false;
        std::string dir = "/proc/" + std::to_string(pid);
        char buf[512];
        size_t n;
        // "running", or the call it sleeps in and its arguments in hex.
        if (!read_text(dir + "/syscall", buf, sizeof buf, n)) return false;
        char *end;
        long nr = std::strtol(buf, &end, 10);
        if (end == buf) return false;
        unsigned long fd = std::strtoul(end, nullptr, 16);
        bool waits;
        if (syscall_is(nr, {SYS_read, SYS_readv, SYS_pread64, SYS_preadv})) {
            waits = fd_is_console(dir, fd);
        } else if (syscall_is(nr, {
#ifdef SYS_poll
                                      SYS_poll,
#endif
#ifdef SYS_select
                                      SYS_select,
#endif
                                      SYS_ppoll, SYS_pselect6})) {
            waits = fd_is_console(dir, 0);  // waiting for its input, most likely
        } else {
            return false;
        }
        return waits && !on_the_pc(dir);
    }

private:
    bool fd_is_console(const std::string &dir, unsigned long fd) const {
        char link[256];
        ssize_t n = readlink((dir + "/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
        return n > 0 && std::string_view(link, size_t(n)) == slave_path_;
    }

    // A program on the PC takes its keys from the PC itself.
    static bool on_the_pc(const std::string &dir) {
        int fd = ::open((dir + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        static constexpr std::string_view label = "memfd:zephrin-pc";
        std::string carry;
        char buf[8192];
        bool found = false;
        ssize_t n;
        while (!found && (n = read(fd, buf, sizeof buf)) > 0) {
            carry.append(buf, size_t(n));
            found = carry.find(label) != std::string::npos;
            if (carry.size() > label.size()) carry.erase(0, carry.size() - label.size());
        }
        close(fd);
        return found;
    }

    long tty_nr_;
    std::string slave_path_;
    pid_t last_ = 0;
    steady::time_point last_scan_{};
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
    void control(uint8_t ch) override { state_->control(ch); }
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
};

class pty_console final : public console {
public:
    pty_console(machine &m, int master, int slave, std::string slave_path, dev_t rdev)
        : m_(m), master_(master), slave_(slave), slave_path_(std::move(slave_path)), watch_(rdev, slave_path_),
          screen_(m), handler_(screen_, master) {
        parser_.emplace(handler_);
        if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) stop_[0] = stop_[1] = -1;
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
        for (int fd : {master_, slave_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }

    void prepare_child(posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr, bool input) override {
        short flags = 0;
        posix_spawnattr_getflags(&attr, &flags);
        posix_spawnattr_setflags(&attr, short(flags | POSIX_SPAWN_SETSID));
        // Opened by the new session's leader, the console becomes its
        // controlling terminal: /dev/tty is the console too.
        int first = input ? 0 : 1;
        posix_spawn_file_actions_addopen(&actions, first, slave_path_.c_str(), O_RDWR, 0);
        for (int fd = first + 1; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, first, fd);
        stir();
    }

    void child_done() override {
        drain();
        std::lock_guard lock(output_mutex_);
        tcflush(slave_, TCIFLUSH);  // keys the child was given and never read
        set_standard_modes(slave_);
        // The next program starts with a fresh pen and no half sequence.
        handler_.reset();
        parser_.emplace(handler_);
        filter_ = string_filter();
        stir();
    }

private:
    // The first look for a reader after a reason to look, and the longest
    // pause between looks while nothing happens.
    static constexpr std::chrono::milliseconds first_look{20}, last_look{1000};

    // Something that may precede a read of the console happened (output, a
    // child's start or end): the input thread looks soon, and more often.
    void stir() {
        stirred_ = true;
        if (resting_.exchange(false)) m_.wake_key_sleepers();
    }

    // Draws everything written so far. A non-blocking read first moves what
    // the kernel still holds on its way to the master, so nothing written
    // before the call is left behind.
    void drain() {
        std::lock_guard lock(output_mutex_);
        char buf[4096];
        for (;;) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            int row, col;
            m_.cursor(row, col);
            handler_.state().place(row, col);
            filter_.feed(reinterpret_cast<const uint8_t *>(buf), size_t(n),
                         [this](const uint8_t *bytes, size_t count) { parser_->feed(bytes, count); });
            screen_.flush();
            stir();  // a program that reads mostly prompts first
        }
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

    // False only when the console stops. A signal handled on this thread
    // (a resize, a SIGCONT) cuts the pause short.
    bool pause(std::chrono::milliseconds t) {
        pollfd p{stop_[0], POLLIN, 0};
        int n = poll(&p, 1, int(t.count()));
        return (n == 0 || (n < 0 && errno == EINTR)) && !stopping_;
    }

    // Waits `delay` after a look before the next; at most the first delay
    // after a stir or a key in the PC's buffer that no program on the PC
    // waits for (`delay` then starts again). So a stream of output or a paste
    // costs a look every first delay, not one each write or key; keys that
    // programs on the PC take wake it at most as often.
    bool rest(std::chrono::milliseconds &delay, uint32_t &seen) {
        auto start = steady::now(), until = start + delay;
        auto soon = [&] {
            delay = first_look;
            until = std::min(until, start + first_look);
        };
        for (;;) {
            if (stirred_.exchange(false)) soon();
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady::now());
            if (left.count() <= 0) return !stopping_;
            if (until - start <= first_look) {  // soon anyway: no wake-up needed
                if (!pause(left)) return false;
                continue;
            }
            resting_ = true;
            if (stirred_) {
                resting_ = false;
                continue;
            }
            uint32_t now_seq = m_.wait_key_arrival(seen, int(left.count()));
            resting_ = false;
            if (stopping_) return false;
            if (now_seq == seen) continue;
            seen = now_seq;
            if (stirred_) continue;
            if (m_.keys_waiting() > 0 && m_.key_waiters() == 0)
                soon();
            else if (!pause(first_look))
                return false;
        }
    }

    // The console is looked at only when there is a reason: output, a
    // child's start or end, a key nobody takes; then again after 20 ms,
    // doubling up to a second while nothing happens. So a waiting PC costs
    // about one wake-up a second here.
    void input_loop() {
        auto delay = first_look;
        uint32_t seen = m_.key_arrival_seq();
        auto longer = [&delay] { delay = std::min(delay * 2, last_look); };
        while (!stopping_) {
            if (stirred_.exchange(false)) delay = first_look;
            pid_t pgrp = tcgetpgrp(master_);
            pid_t reader = pgrp > 0 ? watch_.reader(pgrp) : 0;
            if (reader <= 0) {  // no program on the console, or none reads it
                if (!rest(delay, seen)) return;
                longer();
                continue;
            }
            drain();  // its prompt is on the screen before the PC counts as waiting
            if (m_.no_keyboard()) {
                // Nobody can type: its input ends instead.
                [[maybe_unused]] ssize_t n = write(master_, "\x04", 1);
                if (!pause(delay)) return;
                longer();
                continue;
            }
            // Waits as a program on the PC would; output or a child's end
            // wakes it, so that a reader that went on is looked at again.
            resting_ = true;
            bool key = !stirred_ && m_.wait_key(int(delay.count()));
            resting_ = false;
            seen = m_.key_arrival_seq();
            if (stopping_) return;
            if (!key) {
                longer();
                continue;
            }
            if (!watch_.reading(reader, pgrp)) continue;  // gave up reading meanwhile
            auto word = m_.poll_key();
            if (!word) continue;
            delay = first_look;  // it most likely reads again
            char one;
            std::string_view bytes = key_bytes(*word, one);
            if (bytes.empty()) continue;
            if (*word == key_break) m_.take_break();  // the console program had it
            [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
            // Makes the kernel pass the bytes on now, so the reader is awake
            // (not seen asleep in read) when it is looked at next.
            pollfd p{slave_, POLLIN, 0};
            poll(&p, 1, 0);
        }
    }

    machine &m_;
    int master_, slave_;
    std::string slave_path_;
    console_watch watch_;
    int stop_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stirred_{false};  // a reason to look for a reader came
    std::atomic<bool> resting_{false};  // the input thread sleeps on the PC's key wait

    std::mutex output_mutex_;
    ansi::pc_screen screen_;
    output_handler handler_;
    std::optional<ansi::parser> parser_;
    string_filter filter_;

    std::thread output_thread_, input_thread_;
};

console *the_own_console = nullptr;

}  // namespace

std::unique_ptr<console> console::open(machine &m) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return nullptr;
    char path[128];
    int slave = -1;
    struct stat st{};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0 ||
        (slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 || fstat(slave, &st) != 0) {
        if (slave >= 0) close(slave);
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
    return std::make_unique<pty_console>(m, master, slave, path, st.st_rdev);
}

console *own_console() { return the_own_console; }
void set_own_console(console *c) { the_own_console = c; }

void prepare_child(posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr) {
    if (the_own_console) the_own_console->prepare_child(actions, attr, true);
}

namespace {

bool is_console(int fd, uint64_t device) {
    struct stat st{};
    return device != 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && uint64_t(st.st_rdev) == device;
}

}  // namespace

void child_done(const machine &m) {
    if (the_own_console) {
        the_own_console->child_done();
        return;
    }
    uint64_t device = m.console_device();
    if (!is_console(STDIN_FILENO, device) || !is_console(STDOUT_FILENO, device)) return;
    termios before{};
    if (tcgetattr(STDIN_FILENO, &before) != 0) return;
    termios quiet = before;
    quiet.c_lflag &= tcflag_t(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    tcflush(STDIN_FILENO, TCIFLUSH);
    if (write(STDOUT_FILENO, "\x1b[6n", 4) == 4) {
        // The answer comes after everything written before the question has
        // been drawn. A console that never answers is waited for a while only.
        auto deadline = steady::now() + 5s;
        for (bool answered = false; !answered && steady::now() < deadline;) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            answered = n > 0 && std::memchr(buf, 'R', size_t(n)) != nullptr;
        }
    }
    standard_modes(before);
    tcsetattr(STDIN_FILENO, TCSANOW, &before);
}

}  // namespace pc
