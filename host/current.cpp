// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own PC: found in the environment or made, and its host.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>
#include <optional>
#include <system_error>
#include <thread>

#include "console_pty.h"
#include "host.h"
#include "line_speed.h"
#include "platform.h"

namespace pc {

namespace {

constexpr char env_name[] = "ZEPHRIN_PC";

machine *the_machine = nullptr;  // never destroyed: host threads may use it until exit
std::unique_ptr<host> the_host;
int person_fd = STDERR_FILENO;          // where the host showed the PC
std::once_flag attach_once;
int break_pipe[2] = {-1, -1};

void on_sigint(int) {
    int saved = errno;
    char b = 1;
    [[maybe_unused]] ssize_t n = write(break_pipe[1], &b, 1);
    errno = saved;
}

void drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// No display: only turns SIGINT into Ctrl-Break.
class headless_host final : public host {
public:
    explicit headless_host(machine &m) : m_(m) {
        if (!platform::make_pipe(stop_)) throw std::system_error(errno, std::generic_category(), "pipe");
        thread_ = std::thread([this] { run(); });
    }
    ~headless_host() override { finish(); }
    void finish() override {
        if (!thread_.joinable()) return;
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_[1], &b, 1);
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
    }

private:
    void run() {
        pollfd fds[2] = {{break_signal_fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                drain(fds[0].fd);
                m_.press_break();
            }
        }
    }
    machine &m_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// Where the person is, whatever standard output is (a file, a pipe): the
// terminal on standard input and output, else the controlling terminal, else
// a terminal on standard error or input. Nothing goes to a redirected output.
struct terminal_fds {
    int in, out;
};

std::optional<terminal_fds> person_terminal() {
    if (isatty(STDOUT_FILENO)) return terminal_fds{isatty(STDIN_FILENO) ? STDIN_FILENO : STDOUT_FILENO, STDOUT_FILENO};
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) return terminal_fds{tty, tty};
    for (int fd : {STDERR_FILENO, STDIN_FILENO})
        if (isatty(fd)) return terminal_fds{fd, fd};
    return std::nullopt;
}

void finish_host() {
    if (!the_host) return;
    the_host->finish();
    write_end_line(*the_machine, person_fd);
}

// The terminal, asked what it can do before the PC is made, until its host takes it.
asked_terminal_ptr asked;

// A program that cannot have its PC cannot show anything: it says why in
// one line and ends.
[[noreturn]] void cannot_run(const char *why, int error) {
    asked.reset();  // the line goes to the terminal as it was
    if (error != 0)
        std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, why, std::strerror(error));
    else
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why);
    std::exit(1);
}

void attach() {
    if (const char *name = std::getenv(env_name)) {
        bool spoiled = false;
        if (auto m = machine::open(name, &spoiled)) {
            the_machine = new machine(std::move(*m));
            // While this program's group has the console, the console gives
            // its keys to nobody: they stay in the PC for this program.
            the_machine->add_program(getpid());
            std::atexit([] { the_machine->remove_program(getpid()); });
            return;
        }
        // Its host still runs on this terminal: a second one would fight it.
        if (spoiled) cannot_run("the PC of this run is damaged (ZEPHRIN_PC)", 0);
    }
    // The terminal is asked first, so that it answers while the PC starts.
    // A terminal that cannot move its cursor (a braille terminal, a screen
    // reader's console) is read out as plain lines, at once: a screen reader
    // wants the text, not the line's pace.
    auto t = person_terminal();
    const char *term = std::getenv("TERM");
    bool dumb = term && std::strcmp(term, "dumb") == 0;
    // What it says of a wrong line speed comes before the screen is the PC's.
    uint32_t line_speed = t && dumb ? 0 : chosen_line_speed(program_invocation_short_name, nullptr);
    try {
        if (t && !dumb) asked = ask_terminal(t->in, t->out);
        the_machine = new machine(machine::create());
    } catch (const std::system_error &e) {
        cannot_run("cannot make the PC", e.code().value());
    }
    setenv(env_name, the_machine->name().c_str(), 1);

    if (!platform::make_pipe(break_pipe)) cannot_run("cannot make the PC", errno);
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    // Never destroyed, as the PC: its threads draw until the process ends.
    if (console *c = console::open(*the_machine).release()) set_own_console(c);
    try {
        if (line_speed != 0) the_machine->set_line_speed(line_speed);
        if (t) {
            person_fd = t->out;
            the_host = dumb ? start_text_host(*the_machine, t->in, t->out) : start_terminal_host(*the_machine, std::move(asked));
        } else {
            the_machine->set_no_keyboard();
        }
        if (!the_host) the_host = std::make_unique<headless_host>(*the_machine);
    } catch (const std::system_error &e) {
        cannot_run("cannot make the PC", e.code().value());
    }
    std::atexit(finish_host);
}

}  // namespace

int break_signal_fd() { return break_pipe[0]; }

void say_at_end(const char *line) { current().set_end_line(line); }

machine &current() {
    std::call_once(attach_once, attach);
    return *the_machine;
}

namespace {

void on_end_signal(int sig) {
    int saved = errno;
    request_end(sig);
    if (the_machine) the_machine->wake_all();
    errno = saved;
}

}  // namespace

void take_end_signals() {
    current();
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocking read returns and the program looks
    // In place of the terminal host's: the program's end gives the terminal back.
    int sigs[] = {SIGHUP, SIGTERM, SIGINT};
    for (int sig : sigs) {
        if (sig == SIGINT && the_host) continue;  // Ctrl-Break, as before
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) continue;  // started with it ignored
        sigaction(sig, &sa, nullptr);
    }
}

void exit_program(int code) {
    finish_host();
    if (int sig = end_requested()) {
        std::fflush(nullptr);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        _exit(128 + sig);
    }
    std::exit(code);
}

}  // namespace pc
