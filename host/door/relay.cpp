// SPDX-License-Identifier: GPL-3.0-or-later
// The relay: the reader runs in a private copy of the issue on a
// pseudo-terminal of its own, in a session of its own (in a sandbox where
// one can be made); the door passes bytes between it and the caller (through
// telnet where the caller speaks it), so it sees a hang-up on either side,
// and it can end the run as a hang-up would (SIGHUP to the run), then make
// sure nothing of the run is left (the door is the subreaper of everything
// the run starts). Each application the form finishes is moved into the
// sysop's folder at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <vector>

#include "door.h"
#include "host.h"
#include "drop_file.h"
#include "sandbox.h"
#include "telnet.h"
#include "working_copy.h"

namespace door {

namespace {

// TERM of the reader for a caller whose drop file names an ANSI emulation:
// the host's code page 437 profile, under the name terminfo knows for a PC
// ANSI terminal, since the display programs have it too (a pager would
// otherwise find no terminal description).
constexpr char bbs_term[] = "ansi";
// How long the run has to end after its hang-up before it is killed.
constexpr int hang_up_grace_ms = 5000;
// How long a telnet caller has to say its terminal type and window size.
constexpr int telnet_answer_ms = 3000;
// Bytes held for a side that does not take them, before the other side
// waits.
constexpr size_t buffer_limit = 1 << 16;

std::optional<std::string> read_limited(const std::string &path, size_t limit, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error = path + ": " + std::strerror(errno);
        if (r <= 0) break;
        text.append(buf, size_t(r));
        if (text.size() > limit) break;  // the parser says so
    }
    close(fd);
    if (!error.empty()) return std::nullopt;
    return text;
}

void write_fully(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t w = write(fd, s.data(), s.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0) continue;
        }
        if (w <= 0) return;  // the caller is gone: nothing to tell
        s.remove_prefix(size_t(w));
    }
}

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The caller's side: the terminal, socket or pipes the door was given (or
// the socket the drop file names), with telnet on it or not.
struct caller_line {
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    bool is_tty = false;
    termios saved{};
    int in_flags = -1, out_flags = -1;
    std::unique_ptr<telnet_session> telnet;
    std::string pending;  // for the caller, ready to write

    void take() {
        is_tty = tcgetattr(in, &saved) == 0;
        if (is_tty) {
            termios raw = saved;
            cfmakeraw(&raw);
            tcsetattr(in, TCSANOW, &raw);  // typeahead stays
        }
        in_flags = fcntl(in, F_GETFL);
        out_flags = fcntl(out, F_GETFL);
        if (in_flags >= 0) fcntl(in, F_SETFL, in_flags | O_NONBLOCK);
        if (out_flags >= 0 && out != in) fcntl(out, F_SETFL, out_flags | O_NONBLOCK);
        if (telnet) {
            telnet->start();
            pending += telnet->out();
            telnet->out().clear();
        }
    }
    void give_back() {
        if (in_flags >= 0) fcntl(in, F_SETFL, in_flags);
        if (out_flags >= 0 && out != in) fcntl(out, F_SETFL, out_flags);
        if (is_tty) tcsetattr(in, TCSADRAIN, &saved);
    }
    winsize size() const {
        winsize ws{};
        if (telnet && telnet->window) return *telnet->window;
        if ((ioctl(out, TIOCGWINSZ, &ws) != 0 && ioctl(in, TIOCGWINSZ, &ws) != 0) || ws.ws_row == 0 || ws.ws_col == 0)
            ws = winsize{25, 80, 0, 0};  // what an ANSI-BBS terminal has
        return ws;
    }
    // Bytes for the caller.
    void queue(std::string_view s) {
        if (!telnet) {
            pending += s;
            return;
        }
        telnet->send(s);
        pending += telnet->out();
        telnet->out().clear();
    }
    // Bytes from the caller: the keys among them are added to `keys`.
    void received(const char *data, size_t n, std::string &keys) {
        if (!telnet) {
            keys.append(data, n);
            return;
        }
        telnet->receive(data, n);
        keys += telnet->keys();
        telnet->keys().clear();
        pending += telnet->out();
        telnet->out().clear();
    }
    void flush() {
        write_fully(out, pending);
        pending.clear();
    }
};

// Children left by the run: with the door as their subreaper, every process
// the run started and that outlived its parent is a child of the door.
std::vector<pid_t> own_children() {
    std::vector<pid_t> out;
    pid_t self = getpid();
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(e->d_name, e->d_name + std::strlen(e->d_name), pid);
        if (ec != std::errc() || *end) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(line.substr(close_paren + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == self) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// Ends what is left of the run as a hang-up would: SIGHUP to the reader's
// group and to every orphan (the reader's children run in sessions of their
// own), the rest of the grace period to go, then SIGKILL; and reaps them all.
void end_everything(pid_t reader, int sig_fd, int64_t grace_due) {
    kill(-reader, SIGHUP);
    kill(-reader, SIGCONT);
    for (pid_t p : own_children()) {
        kill(p, SIGHUP);
        kill(p, SIGCONT);
    }
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (own_children().empty()) return;
        int64_t left = grace_due - now_ms();
        if (left <= 0) break;
        pollfd p{sig_fd, POLLIN, 0};  // SIGCHLD
        if (poll(&p, 1, int(left)) > 0) {
            signalfd_siginfo si;
            while (read(sig_fd, &si, sizeof si) == sizeof si) {
            }
        }
    }
    kill(-reader, SIGKILL);
    for (;;) {
        auto left = own_children();
        if (left.empty()) break;
        for (pid_t p : left) kill(p, SIGKILL);
        for (pid_t p : left) waitpid(p, nullptr, 0);
    }
}

// Letters, digits and . _ + - only, at most 64 of them.
bool plain_name(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

struct string_list {
    std::vector<std::string> store;
    std::vector<char *> pointers;
    char **get() {
        pointers.clear();
        for (auto &s : store) pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

std::string utc_stamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The visit's line in the sysop's log, written at once (O_APPEND: lines of
// doors at the same time do not mix).
void log_visit(const std::string &path, const std::string &caller, std::time_t start, const char *how,
               const std::vector<fs::path> &apps, std::vector<std::string> &problems) {
    std::string line = utc_stamp(start) + "\t" + utc_stamp(std::time(nullptr)) + "\t" + caller + "\t" + how + "\t";
    for (size_t i = 0; i < apps.size(); ++i) line += (i ? "," : "") + apps[i].filename().string();
    if (apps.empty()) line += "-";
    line += "\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size()))
        problems.push_back("cannot write the log " + path + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
}

}  // namespace

int run_visit(const settings &opt) {
    std::string error;
    std::time_t started = std::time(nullptr);
    caller_line line;
    if (opt.telnet) line.telnet = std::make_unique<telnet_session>();

    std::string caller;
    // TERM comes from the caller's side (ssh passes the client's): only a
    // plain terminal name goes on, since it names a terminfo file.
    const char *term = std::getenv("TERM");
    std::string reader_term = term && plain_name(term) ? term : bbs_term;
    bool term_from_drop = false;
    int limit = opt.limit_seconds;
    int baud = 0;
    std::optional<drop_file> drop;
    if (!opt.drop.empty()) {
        auto text = read_limited(opt.drop, drop_file_limit, error);
        drop = text ? parse_drop_file(*text, error, format_of(opt.drop)) : std::nullopt;
        if (!drop) {
            std::fprintf(stderr, "pcdoor: drop file %s: %s\n", opt.drop.c_str(), error.c_str());
            return 2;
        }
        caller = !drop->alias.empty() ? drop->alias : drop->real_name;
        baud = drop->baud;
        if (drop->comm_type == 2) {
            // The caller's socket, handed over open.
            struct stat st {};
            if (fstat(drop->comm_handle, &st) != 0 || !S_ISSOCK(st.st_mode)) {
                std::fprintf(stderr, "pcdoor: drop file %s: comm handle %d is no open socket\n", opt.drop.c_str(),
                             drop->comm_handle);
                return 2;
            }
            line.in = line.out = drop->comm_handle;
            if (!line.telnet) line.telnet = std::make_unique<telnet_session>();
        }
        reader_term = bbs_term;
        term_from_drop = true;
    }
    if (caller.empty()) {
        const passwd *pw = getpwuid(getuid());
        caller = pw ? pw->pw_name : "caller";
    }

    struct stat st {};
    if (stat(opt.apps.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(opt.apps.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "pcdoor: cannot write applications into %s\n", opt.apps.c_str());
        return 2;
    }
    std::string reader_path = (fs::path(opt.issue) / "reader").string();
    if (access(reader_path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "pcdoor: %s is not an issue (no reader in it)\n", opt.issue.c_str());
        return 2;
    }
    fs::path apps = fs::absolute(opt.apps);

    // Signals arrive as data; the run gets them back at their defaults.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH, SIGCHLD}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    int sig_fd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // The caller's line raw from here on: what the caller types from now is a key.
    line.take();
    line.flush();
    auto say_and_end = [&](std::string_view text, int status) {
        line.queue(text);
        line.flush();
        line.give_back();
        return status;
    };
    if (drop && drop->emulation == emulation::ascii) return say_and_end("\r\nZephrin Monthly needs an ANSI terminal.\r\n", 1);
    if (drop && drop->minutes_left == 0) return say_and_end("\r\nYour time is up.\r\n", 0);
    if (drop) {
        int seconds = drop->minutes_left * 60;
        if (limit == 0 || seconds < limit) limit = seconds;
    }

    // Said at the end: during the run standard error may be the caller's
    // screen, which the reader draws.
    std::vector<std::string> problems;
    // What doors that are gone left: moved, their copies removed.
    recover_copies(opt.work, apps, problems);
    auto copy = working_copy::make(opt.issue, opt.work, caller, error);
    if (!copy) {
        std::fprintf(stderr, "pcdoor: %s\n", error.c_str());
        return say_and_end("", 2);
    }
    application_mover mover(apps, caller);
    bool sandboxed = opt.sandbox != sandbox_mode::off && sandbox_works(copy->dir());
    if (opt.sandbox == sandbox_mode::on && !sandboxed) {
        std::fprintf(stderr, "pcdoor: no sandbox can be made here (%s)\n", bwrap_path);
        return say_and_end("", 2);
    }

    // The run's own terminal, raw from the start: nothing typed before the
    // reader takes it is echoed or turned into a signal (Ctrl+C is a key
    // of the PC's). The door holds it open too: output written just before
    // the end is still there to pass on.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "pcdoor: no pseudo-terminal: %s\n", std::strerror(errno));
        return say_and_end("", 2);
    }
    std::string slave_name = ptsname(master);
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave >= 0 && tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string to_caller, to_run;
    bool caller_here = true, caller_eof = false;
    auto read_caller = [&] {
        char buf[4096];
        ssize_t r = read(line.in, buf, sizeof buf);
        if (r > 0) {
            line.received(buf, size_t(r), to_run);
            to_caller += line.pending;
            line.pending.clear();
            return true;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            caller_eof = true;
            caller_here = false;
        }
        return false;
    };
    // A telnet caller says its terminal and window first; what it types
    // meanwhile waits for the reader.
    if (line.telnet) {
        int64_t due = now_ms() + telnet_answer_ms;
        while (caller_here && !line.telnet->settled() && now_ms() < due) {
            pollfd p{line.in, POLLIN, 0};
            if (poll(&p, 1, int(due - now_ms())) > 0) read_caller();
            write_fully(line.out, to_caller);
            to_caller.clear();
        }
        std::string ttype = line.telnet->terminal_type();
        for (char &c : ttype) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!term_from_drop) reader_term = plain_name(ttype) ? ttype : bbs_term;
        line.telnet->window_changed = false;
    }
    winsize ws = line.size();
    ioctl(master, TIOCSWINSZ, &ws);

    string_list env;
    env.store = {"TERM=" + reader_term, "HOME=" + copy->dir().string(), "PATH=/usr/bin:/bin",
                 // Pagers and the like as display programs: no way out to
                 // a shell, an editor or a file of the caller's choosing.
                 "SHELL=/bin/false", "LESSSECURE=1", "LESSHISTFILE=-", "EDITOR=/bin/false", "VISUAL=/bin/false"};
    // COLORTERM travels with an SSH login as TERM does; a telnet caller's is not the door's.
    if (const char *ct = std::getenv("COLORTERM"); ct && !line.telnet && reader_term != bbs_term && plain_name(ct))
        env.store.push_back(std::string("COLORTERM=") + ct);
    // The line's speed for the PC: set for the door, else the drop file's.
    if (const char *b = std::getenv("ZEPHRIN_BAUD"); b && all_digits(b))
        env.store.push_back(std::string("ZEPHRIN_BAUD=") + b);
    else if (baud > 0)
        env.store.push_back("ZEPHRIN_BAUD=" + std::to_string(baud));

    // The caller's terminal answers the host's questions across the line,
    // as over SSH (a telnet caller's environment says nothing of it).
    const char *wait = std::getenv("ZEPHRIN_ANSWER_WAIT");
    env.store.push_back("ZEPHRIN_ANSWER_WAIT=" +
                        (wait && *wait && all_digits(wait) ? std::string(wait) : std::to_string(pc::far_terminal_answer_wait_ms)));

    std::string run_path = (copy->dir() / "reader").string();
    string_list args;
    if (sandboxed) args.store = sandbox_arguments(copy->dir());
    args.store.push_back(sandboxed ? run_path : "reader");
    const char *spawn_path = sandboxed ? bwrap_path : run_path.c_str();

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, copy->dir().c_str());
    posix_spawn_file_actions_addopen(&fa, 0, slave_name.c_str(), O_RDWR, 0);  // the controlling terminal
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all_default;
    sigemptyset(&none);
    sigfillset(&all_default);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all_default);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t reader = -1;
    int spawn_error = posix_spawn(&reader, spawn_path, &fa, &attr, args.get(), env.get());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (spawn_error != 0) {
        std::fprintf(stderr, "pcdoor: cannot start the reader: %s\n", std::strerror(spawn_error));
        return say_and_end("", 2);
    }
    int pid_fd = int(syscall(SYS_pidfd_open, reader, 0));
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Every write: an application is moved as soon as it is whole, before
    // anything can end the door.
    if (watch >= 0) inotify_add_watch(watch, copy->dir().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    int timer = -1;
    if (limit > 0) {
        timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        itimerspec its{};
        its.it_value.tv_sec = limit;
        timerfd_settime(timer, 0, &its, nullptr);
    }
    int idle_timer = -1;
    itimerspec idle_time{};
    idle_time.it_value.tv_sec = opt.idle_seconds;
    if (opt.idle_seconds > 0) {
        idle_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        timerfd_settime(idle_timer, 0, &idle_time, nullptr);
    }

    bool kept_copy = false;
    std::vector<fs::path> written;
    auto collect = [&] {
        std::string why;
        if (auto to = mover.collect(copy->dir(), why)) written.push_back(*to);
        if (!why.empty()) {
            problems.push_back(why);
            kept_copy = true;
        }
    };

    enum class why_ended { running, reader_quit, caller_gone, time_up, idle, stopped } ended = why_ended::running;
    if (!caller_here) ended = why_ended::caller_gone;
    bool hung_up = false;  // the run was sent its hang-up
    int reader_status = 0;
    bool reader_done = false;
    int64_t grace_due = 0;

    auto hang_up = [&](why_ended why) {
        if (ended == why_ended::running) ended = why;
        if (hung_up) return;
        hung_up = true;
        kill(-reader, SIGHUP);
        kill(-reader, SIGCONT);
        grace_due = now_ms() + hang_up_grace_ms;
    };
    if (!caller_here) hang_up(why_ended::caller_gone);

    while (!reader_done) {
        enum { f_in, f_out, f_master, f_sig, f_pid, f_watch, f_timer, f_idle, f_count };
        pollfd fds[f_count] = {
            {caller_here && !caller_eof && to_run.size() < buffer_limit ? line.in : -1, POLLIN, 0},
            {caller_here && !to_caller.empty() ? line.out : -1, POLLOUT, 0},
            {master, short((to_caller.size() < buffer_limit || !caller_here ? POLLIN : 0) | (to_run.empty() ? 0 : POLLOUT)), 0},
            {sig_fd, POLLIN, 0},
            {pid_fd, POLLIN, 0},
            {watch, POLLIN, 0},
            {timer, POLLIN, 0},
            {idle_timer, POLLIN, 0},
        };
        int timeout = -1;
        if (hung_up) timeout = int(std::max<int64_t>(0, grace_due - now_ms()));
        int n = poll(fds, f_count, timeout);
        if (n < 0 && errno != EINTR) break;
        if (hung_up && now_ms() >= grace_due) break;  // the run did not end: killed below
        if (n <= 0) continue;

        if (fds[f_in].revents) {
            size_t keys_before = to_run.size();
            read_caller();
            if (!caller_here) hang_up(why_ended::caller_gone);
            if (to_run.size() > keys_before && idle_timer >= 0) timerfd_settime(idle_timer, 0, &idle_time, nullptr);
            if (line.telnet && line.telnet->window_changed) {
                line.telnet->window_changed = false;
                winsize now = line.size();
                ioctl(master, TIOCSWINSZ, &now);
            }
        }
        if (fds[f_master].revents & POLLIN) {
            char buf[16384];
            ssize_t r = read(master, buf, sizeof buf);
            if (r > 0 && caller_here) {
                line.queue(std::string_view(buf, size_t(r)));
                to_caller += line.pending;
                line.pending.clear();
            }
        }
        if ((fds[f_master].revents & POLLOUT) && !to_run.empty()) {
            ssize_t w = write(master, to_run.data(), to_run.size());
            if (w > 0) to_run.erase(0, size_t(w));
        }
        if (fds[f_out].revents) {
            ssize_t w = write(line.out, to_caller.data(), to_caller.size());
            if (w > 0) {
                to_caller.erase(0, size_t(w));
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                caller_here = false;
                to_caller.clear();
                hang_up(why_ended::caller_gone);
            }
        }
        if (!caller_here) to_caller.clear();
        if (fds[f_sig].revents) {
            signalfd_siginfo si;
            while (read(sig_fd, &si, sizeof si) == sizeof si) {
                switch (si.ssi_signo) {
                case SIGWINCH: {
                    winsize now = line.size();
                    ioctl(master, TIOCSWINSZ, &now);
                    break;
                }
                case SIGHUP:
                    caller_here = false;
                    hang_up(why_ended::caller_gone);
                    break;
                case SIGTERM:
                case SIGINT:
                case SIGQUIT:
                    hang_up(why_ended::stopped);
                    break;
                default:
                    break;  // SIGCHLD: orphans are reaped at the end
                }
            }
        }
        if (fds[f_watch].revents) {
            alignas(inotify_event) char buf[4096];
            bool app = false;
            ssize_t r;
            while ((r = read(watch, buf, sizeof buf)) > 0)
                for (char *p = buf; p < buf + r;) {
                    auto *e = reinterpret_cast<inotify_event *>(p);
                    if (e->len && std::strcmp(e->name, application_name) == 0) app = true;
                    p += sizeof(inotify_event) + e->len;
                }
            if (app) collect();
        }
        if (fds[f_timer].revents) {
            uint64_t ticks;
            [[maybe_unused]] ssize_t r = read(timer, &ticks, sizeof ticks);
            hang_up(why_ended::time_up);
        }
        if (fds[f_idle].revents) {
            uint64_t ticks;
            [[maybe_unused]] ssize_t r = read(idle_timer, &ticks, sizeof ticks);
            hang_up(why_ended::idle);
        }
        if (fds[f_pid].revents) {
            if (waitpid(reader, &reader_status, WNOHANG) == reader) reader_done = true;
        }
    }
    if (ended == why_ended::running) ended = why_ended::reader_quit;

    // Whatever is left of the run ends now; what it wrote last still goes
    // to the caller.
    end_everything(reader, sig_fd, hung_up ? grace_due : now_ms() + hang_up_grace_ms);
    if (!reader_done) waitpid(reader, &reader_status, WNOHANG);
    if (caller_here) {
        char buf[16384];
        ssize_t r;
        while ((r = read(master, buf, sizeof buf)) > 0) line.queue(std::string_view(buf, size_t(r)));
        if (ended == why_ended::time_up) line.queue("\r\n\x1b[0mYour time is up.\r\n");
        if (ended == why_ended::idle) line.queue("\r\n\x1b[0mNo key for too long: the visit ends.\r\n");
        write_fully(line.out, to_caller);
        line.flush();
        line.give_back();
    }
    close(master);
    if (slave >= 0) close(slave);
    collect();
    if (kept_copy) {
        // An application could not be moved: the copy stays, so that nothing
        // is lost; the next door to start tries again.
        problems.push_back("the working copy " + copy->dir().string() + " is kept");
        copy->keep();
    }
    copy->remove();
    static constexpr const char *how[] = {"running", "quit", "hang-up", "time-up", "idle", "stopped"};
    if (!opt.log.empty()) log_visit(opt.log, caller, started, how[int(ended)], written, problems);
    for (const auto &p : problems) std::fprintf(stderr, "pcdoor: %s\n", p.c_str());
    if (ended == why_ended::reader_quit && WIFEXITED(reader_status)) return WEXITSTATUS(reader_status);
    return 0;
}

}  // namespace door
