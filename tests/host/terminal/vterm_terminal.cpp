// SPDX-License-Identifier: GPL-3.0-or-later
#include "vterm_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

// Runs a program on a pseudo-terminal or a socket pair and plays the terminal at the other end,
// with libvterm keeping the screen that tests look at. Output goes from read_some through pump,
// which splits off escape sequences, to feed or on_csi and so into libvterm, whose callbacks
// record scrollback, bells and properties. Keys and answers go back through the same master
// descriptor. There is no reader thread: output moves on while wait_for, wait_exit or type_all is
// running, so a test has to wait for a state before it looks at it.
extern char **environ;

namespace zm_term_test {

namespace {

// Encodes one code point by its size: the lead byte carries the length and the top bits, each
// further byte six bits. U+2588 gives E2 96 88.
std::string utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// Code page 437 from 0x80 on, as Unicode.
constexpr char32_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Trailing spaces go, so a blank row becomes an empty string and tests need not pad what they
// expect.
std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The message is taken from errno, so this has to follow the failing call directly, with nothing
// between that could change errno.
void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

vterm_terminal::vterm_terminal(terminal_options o) : opt_(std::move(o)) {
    vt_ = vterm_new(opt_.rows, opt_.cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    // The entries go by position, and a null leaves that event unhandled. The tables are static
    // because libvterm keeps the pointer, not a copy.
    static const VTermScreenCallbacks callbacks = {
        on_damage, nullptr, nullptr, on_prop, on_bell, nullptr, on_pushline, nullptr,
    };
    // With a pop callback libvterm can fetch lines back from the scrollback when the screen grows;
    // the other table leaves them there.
    static const VTermScreenCallbacks pulling_back = {
        on_damage, nullptr, nullptr, on_prop, on_bell, nullptr, on_pushline, on_popline,
    };
    vterm_screen_set_callbacks(screen_, opt_.pulls_back_scrollback ? &pulling_back : &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    // Only the name is wanted: mkstemp creates the file, and the program's stderr is opened on it
    // by path later.
    char tmpl[] = "/tmp/zm-term-err-XXXXXX";
    int fd = mkstemp(tmpl);
    check(fd >= 0, "mkstemp");
    close(fd);
    err_path_ = tmpl;
    // A socket has no window size, no terminal settings and no slave name. Both ends are
    // close-on-exec, so the program gets just the copies that spawn makes with dup2.
    if (opt_.socket) {
        int sv[2];
        check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
        master_ = sv[0];
        slave_ = sv[1];
        return;
    }
    // O_NOCTTY keeps the test process itself from taking this as its controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0, "posix_openpt");
    check(grantpt(master_) == 0 && unlockpt(master_) == 0, "unlockpt");
    slave_name_ = ptsname(master_);
    // Held open, so that the master never sees a hang-up and no output is
    // lost when the program ends; the end is seen on a pidfd instead.
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave_ >= 0, "open slave");
    // The last two fields are the size in pixels: 80 columns of cells 8 wide make 640. It is set
    // before the program starts, so its first query already finds it.
    winsize ws{uint16_t(opt_.rows), uint16_t(opt_.cols), uint16_t(opt_.cols * opt_.cell_width),
               uint16_t(opt_.rows * opt_.cell_height)};
    ioctl(master_, TIOCSWINSZ, &ws);
    // Taken before any program has touched the line, as the state to compare with afterwards.
    tcgetattr(master_, &start_settings_);
}

// Under job control pid_ is the job until wait_exit makes it the shell. The job is killed first,
// then the shell, and only the shell is waited for, since the job is the shell's child and not
// ours.
vterm_terminal::~vterm_terminal() {
    if (shell_pid_ > 0 && pid_ != shell_pid_) kill(pid_, SIGKILL);  // the job, stopped or not
    if (shell_pid_ > 0) pid_ = shell_pid_;
    // An exit code of 0 or more means wait_exit has reaped the process; its number may belong to
    // another one by now and must not be killed.
    if (pid_ > 0 && exit_code_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (shell_pidfd_ >= 0) close(shell_pidfd_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
    std::remove(err_path_.c_str());
}

// Goes straight to libvterm, past pump, so the text is on the screen but not in raw_.
void vterm_terminal::print_before(std::string_view text) { vterm_input_write(vt_, text.data(), text.size()); }

// The program is looked up beside the test executable. Without job control it is spawned directly;
// with it, an interactive bash is spawned and the command is typed at its prompt, after which pid_
// and pidfd_ mean the job and the shell_ pair the shell.
void vterm_terminal::start(const std::string &program, const std::vector<std::string> &args) {
    std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).string();
    if (!opt_.job_control) {
        spawn(path, args);
        return;
    }
    spawn("/bin/bash", {"--norc", "--noprofile", "-i"});
    shell_pid_ = pid_;
    shell_pidfd_ = pidfd_;
    if (!wait_for([&] { return raw_.find(shell_prompt) != std::string::npos; }))
        throw std::runtime_error("no prompt from the shell: " + raw_);
    // The search for the job's line starts here, so nothing the shell printed earlier can match.
    size_t mark = raw_.size();
    type(command_line(path, args) + (opt_.in_background ? " &\r" : "\r"));
    if (opt_.in_background) {
        // The shell tells the job's number and process: "[1] 1234".
        size_t at = std::string::npos;
        // The newline is waited for as well, because a read may end within the number: "[1] 12"
        // would give process 12 instead of 1234.
        if (!wait_for([&] {
                at = raw_.find("[1] ", mark);
                return at != std::string::npos && raw_.find('\n', at) != std::string::npos;
            }))
            throw std::runtime_error("the job never started: " + raw_);
        pid_ = std::atoi(raw_.c_str() + at + 4);
    } else {
        // The shell gives the terminal to the job as it starts it.
        if (!wait_for([&] { return job_in_foreground(); })) throw std::runtime_error("the job never started: " + raw_);
        // An interactive shell puts a job in a process group of its own, numbered after its first
        // process, so the group's number is the program's too.
        pid_ = tcgetpgrp(master_);
    }
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));  // -1: it has ended already
}

// False when no shell was started, and again once the shell has taken the terminal back because
// the job stopped or ended.
bool vterm_terminal::job_in_foreground() const {
    pid_t fg = tcgetpgrp(master_);
    return shell_pid_ > 0 && fg > 0 && fg != shell_pid_;
}

// Every thread: the first one stopped shows as the process's state, but the
// shell hears of the stop only once the last one has.
bool vterm_terminal::stopped() const {
    std::error_code e;
    bool any = false;
    // With the error code given, a process that is gone yields an empty listing rather than an
    // exception, and the result is false.
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", e)) {
        std::ifstream f(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The name in parentheses may itself hold spaces and parentheses, so the last ')' marks
        // its end; the state letter stands two characters further on, as in "1234 (a b) T".
        size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'T') return false;
        any = true;
    }
    return any;
}

std::string vterm_terminal::command_line(const std::string &path, const std::vector<std::string> &args) const {
    // Single quotes keep the shell from expanding anything. A quote within the word closes the
    // string, adds an escaped one and opens it again: it's becomes 'it'\''s'.
    auto quoted = [](const std::string &word) {
        std::string q = "'";
        for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string line = quoted(path);
    for (const auto &a : args) line += " " + quoted(a);
    if (!opt_.stdin_path.empty()) line += " <" + quoted(opt_.stdin_path);
    if (!opt_.stdout_path.empty()) line += " >" + quoted(opt_.stdout_path);
    // Error messages go to the file, so they do not mix with the screen under test.
    return line + " 2>" + quoted(err_path_);
}

// Builds the environment, the arguments and the descriptors, then starts the process and opens a
// pidfd on it. With job control the process is the shell, and the redirections in the options are
// left to command_line.
void vterm_terminal::spawn(const std::string &path, std::vector<std::string> args) {
    const bool shell = opt_.job_control;
    std::vector<std::string> env_store;
    // Variables that tell of the terminal the tests were started from are dropped, so the result
    // does not depend on it. Names set in the options are dropped too, so that each appears once,
    // with the option's value.
    for (char **e = environ; *e; ++e) {
        std::string_view v(*e);
        std::string name(v.substr(0, v.find('=')));
        if (name == "ZEPHRIN_PC" || name == "TERM" || name == "COLORTERM" || name == "KITTY_WINDOW_ID" ||
            name == "TMUX" || name == "STY" || name == "SSH_CONNECTION" || name == "SSH_CLIENT" || name == "SSH_TTY" ||
            opt_.env.count(name))
            continue;
        // These would change the prompt that start looks for, or bring in the user's shell set-up.
        if (shell && (name == "PS1" || name == "PROMPT_COMMAND" || name == "HISTFILE" || name == "ENV")) continue;
        env_store.emplace_back(v);
    }
    for (const auto &[k, v] : opt_.env) env_store.push_back(k + "=" + v);
    // It answers at once, but a loaded machine may hold its answers past the
    // host's short wait: the host waits for them as long as a slow
    // line may ask it to, so that the first screen is the answered one.
    if (!opt_.answers_late && !opt_.env.count("ZEPHRIN_ANSWER_WAIT")) env_store.push_back("ZEPHRIN_ANSWER_WAIT=10000");
    if (shell) {
        env_store.push_back("PS1=" + std::string(shell_prompt));
        env_store.push_back("HISTFILE=/dev/null");
    }
    // The pointers lead into the strings, so they are gathered after the last push_back: a vector
    // that grows moves its strings and would leave them dangling.
    std::vector<char *> envp, argv;
    for (auto &s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), path);
    for (auto &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    // Its own session, the slave its controlling terminal (opened by the
    // session leader), so that resizes and job control reach it. The shell's
    // job gets its redirections from the command line.
    posix_spawn_file_actions_t fa;
    // The actions run in the order they are added. The terminal goes to 0 and is copied to 1
    // before either is redirected, so a stdin file on 0 leaves 1 on the terminal.
    posix_spawn_file_actions_init(&fa);
    if (opt_.socket)
        posix_spawn_file_actions_adddup2(&fa, slave_, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, slave_name_.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    if (shell) {
        posix_spawn_file_actions_adddup2(&fa, 0, 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_TRUNC, 0);
        if (!opt_.stdout_path.empty())
            posix_spawn_file_actions_addopen(&fa, 1, opt_.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!opt_.stdin_path.empty())
            posix_spawn_file_actions_addopen(&fa, 0, opt_.stdin_path.c_str(), O_RDONLY, 0);
    }
    // Added last, so relative paths for stdin and stdout are still taken from the test's own
    // directory. The program's path is absolute and not affected.
    if (!opt_.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt_.dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The new session is made before the file actions run, which is what lets the open of the
    // slave give it a controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    int r = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error instead of setting errno, where check looks for it.
    errno = r;
    check(r == 0, "posix_spawn");
    // A pidfd becomes readable when the process ends, so one poll can watch both the output and
    // the end.
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    check(pidfd_ >= 0, "pidfd_open");
}

// Reads at most one buffer and passes it to pump. False means that nothing came within the time,
// or that the process has ended and its output is used up.
bool vterm_terminal::read_some(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // Without a pidfd only the master is polled; the second entry's revents then stays 0 from its
    // initialiser.
    int n = poll(fds, pidfd_ >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0) return false;
    if (fds[0].revents & POLLIN) {
        char buf[65536];
        ssize_t r = read(master_, buf, sizeof buf);
        if (r > 0) {
            pump(buf, size_t(r));
            return true;
        }
    }
    if (fds[1].revents & POLLIN) {
        // Ended: what it wrote last may still be in the pty.
        pollfd m{master_, POLLIN, 0};
        if (poll(&m, 1, 0) > 0 && (m.revents & POLLIN)) return read_some(0);
        return false;
    }
    return true;
}

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left. Output is pumped between the tests.
bool vterm_terminal::wait_for(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Waits at most 10 ms at a time, because some conditions, such as a stopped job or the
        // foreground group, change without any output.
        if (!read_some(int(std::min<long long>(left.count(), 10)))) {
            pollfd p{pidfd_, POLLIN, 0};
            // The condition is asked once more, since the last output may have fulfilled it.
            if (pidfd_ >= 0 && poll(&p, 1, 0) > 0) return done();  // ended, nothing more to read
        }
    }
}

// The row comes without its trailing spaces, so a text that ends in spaces does not match at the
// end of a row.
bool vterm_terminal::wait_text(int row, std::string_view text, std::chrono::milliseconds limit) {
    return wait_for([&] { return row_text(row).find(text) != std::string::npos; }, limit);
}

// Gives the exit code, or 128 plus the signal's number: 137 after SIGKILL, which is 9. On a
// timeout it gives -1 and may be called again; a code once known is kept and returned at once.
int vterm_terminal::wait_exit(std::chrono::milliseconds limit) {
    if (exit_code_ >= 0) return exit_code_;
    if (shell_pid_ > 0 && pid_ != shell_pid_) {
        // The job's end, then the shell's, which ends with the job's code.
        pollfd job{pidfd_, POLLIN, 0};
        if (pidfd_ >= 0 && !wait_for([&] { return poll(&job, 1, 0) > 0; }, limit)) return -1;
        if (pidfd_ >= 0) close(pidfd_);
        // The shell's descriptor moves over and leaves -1 behind, so the destructor does not close
        // it twice. From here on pid_ is the shell.
        pidfd_ = std::exchange(shell_pidfd_, -1);
        pid_ = shell_pid_;
        type("exit $?\r");
    }
    pollfd p{pidfd_, POLLIN, 0};
    // Waiting through wait_for keeps reading, so a program that still has much to write is not
    // stuck on a full line.
    bool ended = wait_for([&] { return poll(&p, 1, 0) > 0; }, limit);
    if (!ended) return -1;
    while (read_some(0)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

// A single write, meant for a few keys. Long input goes through type_all, which reads output
// meanwhile.
void vterm_terminal::type(std::string_view bytes) {
    [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
}

// Returns false if time ran out with bytes left over; those before them have been sent.
bool vterm_terminal::type_all(std::string_view bytes, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int flags = fcntl(master_, F_GETFL);
    // Non-blocking, so that a write takes what fits and returns. The old flags are put back at the
    // end, as type and on_output use the same descriptor.
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
        // The program's output is read meanwhile: its host may wait for that
        // before its programs read the keys that make room for more.
        pollfd p{master_, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) read_some(0);
        if (p.revents & POLLOUT) {
            // Small pieces let the loop come back to reading between writes.
            ssize_t n = write(master_, bytes.data(), std::min<size_t>(bytes.size(), 256));
            if (n > 0) bytes.remove_prefix(size_t(n));
        }
    }
    fcntl(master_, F_SETFL, flags);
    return bytes.empty();
}

// Held answers are kept one by one and in order until answer_now, which plays a slow line.
void vterm_terminal::answer(std::string_view bytes) {
    if (opt_.answers_late)
        held_.emplace_back(bytes);
    else
        type(bytes);
}

void vterm_terminal::answer_now() {
    for (const auto &a : held_) type(a);
    held_.clear();
}

// libvterm encodes the key for the modes now set and hands the bytes to on_output. With
// answers_late they are therefore held like the answers.
void vterm_terminal::key(VTermKey k, VTermModifier mod) { vterm_keyboard_key(vt_, k, mod); }
void vterm_terminal::unichar(uint32_t c, VTermModifier mod) { vterm_keyboard_unichar(vt_, c, mod); }

// libvterm gets the new size before the ioctl, which signals the foreground program: its redraw
// then meets a screen of the right size. The options are updated because row_text and feed take
// the width from them.
void vterm_terminal::resize(int rows, int cols) {
    opt_.rows = rows;
    opt_.cols = cols;
    vterm_set_size(vt_, rows, cols);
    winsize ws{uint16_t(rows), uint16_t(cols), uint16_t(cols * opt_.cell_width), uint16_t(rows * opt_.cell_height)};
    ioctl(master_, TIOCSWINSZ, &ws);
}

// Under job control this reaches the job, not the shell, until wait_exit has switched pid_ over.
void vterm_terminal::signal(int sig) { kill(pid_, sig); }

// Closes both ends, since a slave held open here would outlive the line. The -1 stops a second
// close in the destructor and the writes in on_output, and poll ignores a negative descriptor, so
// waiting for the exit still works.
void vterm_terminal::hang_up() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

void vterm_terminal::on_output(const char *s, size_t len, void *user) {
    auto *t = static_cast<vterm_terminal *>(user);
    if (t->opt_.answers_late)
        t->held_.emplace_back(s, len);  // libvterm's own answers too: the line holds everything
    else if (t->master_ >= 0)
        [[maybe_unused]] ssize_t n = write(t->master_, s, len);
}

int vterm_terminal::on_prop(VTermProp prop, VTermValue *val, void *user) {
    auto *t = static_cast<vterm_terminal *>(user);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: t->cursor_visible_ = val->boolean; break;
    case VTERM_PROP_CURSORBLINK: t->cursor_blink_ = val->boolean; break;
    case VTERM_PROP_CURSORSHAPE: t->cursor_shape_ = val->number; break;
    // Stays set once the alternate screen has been turned on, even after the program leaves it.
    case VTERM_PROP_ALTSCREEN: t->alt_screen_used_ |= bool(val->boolean); break;
    case VTERM_PROP_TITLE:
    case VTERM_PROP_ICONNAME: t->title_set_ = true; break;
    default: break;
    }
    return 1;
}

int vterm_terminal::on_bell(void *user) {
    ++static_cast<vterm_terminal *>(user)->bells_;
    return 1;
}

// A line that scrolls off the top is kept as text: the first character of each cell, a space for
// an empty one, with no colours or attributes.
int vterm_terminal::on_pushline(int cols, const VTermScreenCell *cells, void *user) {
    std::string line;
    for (int i = 0; i < cols; ++i) line += cells[i].chars[0] ? utf8(cells[i].chars[0]) : " ";
    static_cast<vterm_terminal *>(user)->scrollback_.push_back(trim_right(line));
    return 1;
}

// The reverse of on_pushline. Returning 0 tells libvterm that there is no line to give back;
// otherwise all cols cells are filled.
int vterm_terminal::on_popline(int cols, VTermScreenCell *cells, void *user) {
    auto &sb = static_cast<vterm_terminal *>(user)->scrollback_;
    if (sb.empty()) return 0;
    std::string line = std::move(sb.back());
    sb.pop_back();
    VTermScreenCell blank{};
    blank.chars[0] = 0;
    blank.width = 1;
    int col = 0;
    for (size_t i = 0; i < line.size() && col < cols;) {  // the line's UTF-8, back into cells
        auto b = uint8_t(line[i]);
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte's length bits are masked off: E2 has length 3, so the mask is 0F and
        // leaves 2. The bytes 96 and 88 then add six bits each and give 2588.
        uint32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
        for (int k = 1; k < len && i + size_t(k) < line.size(); ++k) c = (c << 6) | (uint8_t(line[i + size_t(k)]) & 0x3F);
        i += size_t(len);
        cells[col] = blank;
        cells[col].chars[0] = c == ' ' ? 0 : c;
        ++col;
    }
    // The stored line was trimmed, so the rest of the row is filled with empty cells.
    for (; col < cols; ++col) cells[col] = blank;
    return 1;
}

// Sorts the output into plain text, CSI sequences and strings. The state, the bytes gathered so
// far and the string's kind are members, so a sequence split between two reads is still put
// together. raw_ gets the bytes as they came, before any code page is applied.
void vterm_terminal::pump(const char *data, size_t n) {
    raw_.append(data, n);
    std::string decoded;
    if (opt_.cp437) {
        // What a code page 437 terminal shows for each byte; controls (the
        // escape sequences among them) stay as they are.
        for (size_t i = 0; i < n; ++i) {
            auto c = uint8_t(data[i]);
            decoded += c < 0x80 ? std::string(1, char(c)) : utf8(cp437_high[c - 0x80]);
        }
        // From here the decoded text is what is parsed. It may be longer than the input, as one
        // byte can become two or three.
        data = decoded.data();
        n = decoded.size();
    }
    // Text waiting for libvterm. It is fed before anything that depends on its effect, which keeps
    // the order of the output.
    std::string pass;
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        switch (fs_) {
        case fstate::ground:
            if (c == '\e') {
                fs_ = fstate::esc;
            } else {
                pass += c;
            }
            break;
        case fstate::esc:
            if (c == '[') {
                fs_ = fstate::csi;
                fbuf_.clear();
            } else if (c == '_' || c == 'P') {
                fs_ = fstate::string;
                string_kind_ = c;
                fbuf_.clear();
            } else {
                // Other escapes are not looked into; both bytes go on unchanged.
                pass += '\e';
                pass += c;
                fs_ = fstate::ground;
            }
            break;
        case fstate::csi:
            if (uint8_t(c) >= 0x40 && uint8_t(c) <= 0x7E) {
                fs_ = fstate::ground;
                // Copied after the state is back to ground; the text before the sequence is fed
                // first, so that the sequence acts on the right cursor and pen.
                std::string params = fbuf_;
                if (!pass.empty()) {
                    feed(pass);
                    pass.clear();
                }
                on_csi(params, c);
            } else if (uint8_t(c) < 0x20) {  // CAN and other controls end it
                fs_ = fstate::ground;
                // CAN and SUB drop the sequence and vanish with it; another control, such as a
                // newline, still takes effect.
                if (c != 0x18 && c != 0x1A) pass += c;
            } else {
                fbuf_ += c;
            }
            break;
        case fstate::string:
            if (c == '\e') {
                fs_ = fstate::string_esc;
            } else if (c == 0x18 || c == 0x1A) {
                fs_ = fstate::ground;
            } else {
                fbuf_ += c;
            }
            break;
        case fstate::string_esc:
            if (c == '\\') {
                fs_ = fstate::ground;
                // A finished string is recorded for the tests and not passed on to libvterm. The
                // options decide whether it is answered as well.
                if (string_kind_ == '_') {
                    apcs_.push_back(fbuf_);
                    if (opt_.claims_kitty_graphics && fbuf_.rfind("G", 0) == 0 && fbuf_.find("a=q") != std::string::npos)
                        answer("\e_Gi=31;OK\e\\");
                } else {
                    dcss_.push_back(fbuf_);
                    if (opt_.reports_pen && fbuf_ == "$qm") {
                        // The pen is asked for after the text so far, which may hold a change of
                        // colour.
                        if (!pass.empty()) {
                            feed(pass);
                            pass.clear();
                        }
                        report_pen();
                    }
                }
            } else {
                // An ESC without the backslash does not end the string; both bytes belong to it.
                fbuf_ += '\e';
                fbuf_ += c;
                fs_ = fstate::string;
            }
            break;
        }
    }
    if (!pass.empty()) feed(pass);
}

// Answers with the foreground colour alone, after a reset. Palette colour 4 gives "0;38;5;4m", and
// the direct colour 1, 2, 3 gives "0;38:2::1:2:3m".
void vterm_terminal::report_pen() {
    VTermValue v{};
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_FOREGROUND, &v);
    std::string fg;
    if (VTERM_COLOR_IS_RGB(&v.color))
        fg = "38:2::" + std::to_string(v.color.rgb.red) + ":" + std::to_string(v.color.rgb.green) + ":" +
             std::to_string(v.color.rgb.blue);
    else if (VTERM_COLOR_IS_INDEXED(&v.color))
        fg = "38;5;" + std::to_string(v.color.indexed.idx);
    else
        fg = "39";
    answer("\eP1$r0;" + fg + "m\e\\");
}

// libvterm leaves the cursor in the last column and wraps when the next character comes. For a
// terminal that wraps at once, a CR LF is added after that column: with 80 columns, a character at
// column 79 leaves the cursor at column 0 of the next row.
void vterm_terminal::feed(std::string_view bytes) {
    if (!opt_.wraps_at_once) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        return;
    }
    // One character at a time: one written in the last column is followed
    // by the wrap the terminal makes at once.
    for (size_t i = 0; i < bytes.size();) {
        auto b = uint8_t(bytes[i]);
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // An ESC is written together with the byte after it, so that byte is not taken for a
        // printed character.
        if (b == 0x1B) len = std::min<size_t>(2, bytes.size() - i);
        len = std::min(len, bytes.size() - i);
        bool printable = b >= 0x20 && b != 0x7F;
        // Asked before the write, as the cursor does not move on from the last column and would
        // look the same for the column before it.
        bool at_last_column = printable && cursor().second == opt_.cols - 1;
        vterm_input_write(vt_, bytes.data() + i, len);
        if (at_last_column) vterm_input_write(vt_, "\r\n", 2);
        i += len;
    }
}

// Queries for features the options claim are answered here and not passed on, so libvterm cannot
// send a second, different answer. The rest is noted where tests need it and then written to
// libvterm whole.
void vterm_terminal::on_csi(std::string_view params, char f) {
    std::string whole = "\e[" + std::string(params) + f;
    if (f == 'c' && params.empty() && opt_.claims_sixel) {
        answer("\e[?62;4;22c");
        return;
    }
    if (f == 'p' && params == "?80$" && opt_.claims_sixel) {  // DECRQM: sixel scrolling can be set
        answer("\e[?80;2$y");
        return;
    }
    if (f == 'u' && params == "?" && opt_.claims_kitty_keyboard) {
        answer("\e[?0u");
        return;
    }
    if (!params.empty() && params[0] == '?' && (f == 'h' || f == 'l')) {
        std::istringstream in(std::string(params.substr(1)));
        // One sequence may name several modes: "?25;7l" records 'l' for both 25 and 7.
        for (std::string n; std::getline(in, n, ';');) dec_modes_[std::atoi(n.c_str())] = f;
        // The mode is recorded for dec_mode all the same, but libvterm does not get to see it.
        if (opt_.wraps_at_once && params == "?7") return;  // unknown to it
    }
    if (f == 'u' && !params.empty() && params[0] == '>') ++kitty_depth_;
    // A pop without a number takes one level, "<2" takes two. The depth is back at its start when
    // pushes and pops balance.
    if (f == 'u' && !params.empty() && params[0] == '<') kitty_depth_ -= params.size() > 1 ? std::atoi(params.data() + 1) : 1;
    // The space before the 'q' is part of the sequence; atoi stops at it, so "2 " gives 2 and a
    // lone space gives 0.
    if (f == 'q' && !params.empty() && params.back() == ' ') cursor_style_ = std::atoi(std::string(params).c_str());
    vterm_input_write(vt_, whole.data(), whole.size());  // a whole sequence: no wrap within it
}

// Gives the 'h' or 'l' the program sent last for the mode, or 0 if it never named it; a default is
// not reported.
char vterm_terminal::dec_mode(int mode) const {
    auto it = dec_modes_.find(mode);
    return it == dec_modes_.end() ? 0 : it->second;
}

screen_cell vterm_terminal::cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, {row, col}, &c);
    screen_cell out;
    // An empty cell reads as a space, so erased and overwritten places compare equal.
    out.ch = c.chars[0] ? c.chars[0] : U' ';
    out.text = utf8(out.ch);
    out.fg = c.fg;
    out.bg = c.bg;
    out.blink = c.attrs.blink;
    out.bold = c.attrs.bold;
    out.underline = c.attrs.underline;
    out.reverse = c.attrs.reverse;
    return out;
}

std::string vterm_terminal::row_text(int row) const {
    std::string s;
    for (int c = 0; c < opt_.cols; ++c) s += cell(row, c).text;
    return trim_right(s);
}

std::string vterm_terminal::screen_text() const {
    std::string s;
    for (int r = 0; r < opt_.rows; ++r) s += row_text(r) + "\n";
    return s;
}

std::pair<int, int> vterm_terminal::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
}

// Asked through the master, which shows the settings the program has made on its side. On a socket
// the call fails and the zeroed struct is returned.
termios vterm_terminal::term_settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

void vterm_terminal::set_term_settings(const termios &t) { tcsetattr(master_, TCSANOW, &t); }

// Reads the file afresh at each call, so it can be used while the program still runs.
std::string vterm_terminal::stderr_text() const {
    std::ifstream f(err_path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Compares the top left 80 by 25 cells and stops at the first difference, showing both screens.
// Character, colours, bold and blink count; underline and reverse do not.
testing::AssertionResult same_screen(const vterm_terminal &a, const vterm_terminal &b, bool but_last_cell) {
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            if (but_last_cell && r == 24 && c == 79) continue;
            screen_cell x = a.cell(r, c), y = b.cell(r, c);
            if (x.ch != y.ch || !vterm_color_is_equal(&x.fg, &y.fg) || !vterm_color_is_equal(&x.bg, &y.bg) ||
                x.bold != y.bold || x.blink != y.blink)
                return testing::AssertionFailure() << "cell " << r << "," << c << ": " << x.text << " against " << y.text
                                                   << " (fg " << int(x.fg.indexed.idx) << "/" << int(y.fg.indexed.idx) << " bg "
                                                   << int(x.bg.indexed.idx) << "/" << int(y.bg.indexed.idx) << " bold " << x.bold
                                                   << "/" << y.bold << ")"
                                                   << "\n" << a.screen_text() << "--\n" << b.screen_text();
        }
    return testing::AssertionSuccess();
}

// Passes if every escape sequence belongs to a small set: cursor visibility and wrap, the basic
// colours and attributes, and a few cursor and erase commands. Other bytes are ignored.
testing::AssertionResult only_bbs_sequences(const std::string &raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\e') continue;
        if (i + 1 >= raw.size() || raw[i + 1] != '[') return testing::AssertionFailure() << "ESC " << raw.substr(i + 1, 8);
        size_t j = i + 2;
        while (j < raw.size() && (uint8_t(raw[j]) < 0x40 || uint8_t(raw[j]) > 0x7E)) ++j;
        if (j >= raw.size()) break;  // cut off where the line dropped
        std::string params = raw.substr(i + 2, j - i - 2);
        char f = raw[j];
        bool ok = false;
        // These two are accepted only alone; "?25;7" falls to the next test, where the '?' rejects
        // it.
        if (params == "?25" || params == "?7") ok = f == 'h' || f == 'l';
        else if (params.find_first_not_of("0123456789;") != std::string::npos) ok = false;
        else if (f == 'm') {
            ok = true;
            size_t p = 0;
            // Checks each number by itself. No parameters count as 0 and pass, "0;1;33" passes,
            // and "38;5;4" fails at 38.
            while (ok && p <= params.size()) {
                size_t q = params.find(';', p);
                int n = std::atoi(params.substr(p, q - p).c_str());
                ok = n == 0 || n == 1 || n == 5 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47);
                if (q == std::string::npos) break;
                p = q + 1;
            }
        } else {
            ok = std::string("HABCDJK").find(f) != std::string::npos;
        }
        if (!ok) return testing::AssertionFailure() << "CSI " << params << f;
        // Goes on after the final byte, so the parameters are not looked at again.
        i = j;
    }
    return testing::AssertionSuccess();
}


}  // namespace zm_term_test
