// The program's own PC: found in the environment or made, and its host.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "console_pty.h"
#include "host.h"

namespace pc {

namespace {

constexpr char env_name[] = "ZEPHRIN_PC";

machine *the_machine = nullptr;  // never destroyed: host threads may use it until exit
std::unique_ptr<host> the_host;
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
        if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) return;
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

void finish_host() {
    if (the_host) the_host->finish();
}

void attach() {
    if (const char *name = std::getenv(env_name)) {
        if (auto m = machine::open(name)) {
            the_machine = new machine(std::move(*m));
            return;
        }
    }
    the_machine = new machine(machine::create());
    setenv(env_name, the_machine->name().c_str(), 1);

    if (pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction sa {};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
    }
    // Never destroyed, as the PC: its threads draw until the process ends.
    if (console *c = console::open(*the_machine).release()) set_own_console(c);
    if (isatty(STDOUT_FILENO)) {
        int in = isatty(STDIN_FILENO) ? STDIN_FILENO : STDOUT_FILENO;
        // A terminal that cannot move its cursor (a braille terminal, a
        // screen reader's console) is read out as plain lines.
        const char *term = std::getenv("TERM");
        bool dumb = term && std::strcmp(term, "dumb") == 0;
        the_host = dumb ? start_text_host(*the_machine, in, STDOUT_FILENO) : start_terminal_host(*the_machine, in, STDOUT_FILENO);
    }
    if (!the_host) the_host = std::make_unique<headless_host>(*the_machine);
    std::atexit(finish_host);
}

}  // namespace

int break_signal_fd() { return break_pipe[0]; }

machine &current() {
    std::call_once(attach_once, attach);
    return *the_machine;
}

void exit_program(int code) {
    finish_host();
    std::exit(code);
}

}  // namespace pc
