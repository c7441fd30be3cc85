// SPDX-License-Identifier: GPL-3.0-or-later
// pcwindow: a PC in a window of its own, and a program run on it.
//
//   pcwindow [-C DIR] [--scale N] [--fullscreen] [--baud N] PROGRAM [ARG...]
//
// PROGRAM runs in DIR (default: here) as a child that finds the PC in its
// environment. When it ends, the window keeps its last screen until a key or
// the window's close; closing the window earlier hangs the run up. The exit
// code is PROGRAM's. --baud N (or ZEPHRIN_BAUD) is the line speed the
// display programs draw at.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "console_pty.h"
#include "headless.h"
#include "host.h"
#include "line_speed.h"
#include "window/window.h"

namespace {

// A hang-up of pcwindow itself ends the run as closing the window does: SDL
// turns SIGTERM into its quit event (raise is safe in a handler).
void on_sighup(int) { raise(SIGTERM); }

// How long the programs have to end after a hang-up before they are killed.
constexpr auto hang_up_grace = std::chrono::seconds(5);

// The run's program (and its process group), once started.
pid_t run_program = 0;

// As a hang-up of the person's terminal would: every process of the run's
// session (the program, and what it started in groups of its own, such as
// the form under the reader) may end in order within the grace (the form
// closes its file), then the rest is killed.
void hang_up_run(pid_t session) { pc::end_leftovers(session, true, hang_up_grace); }

// The X server gone (killed, its machine shut down). Xlib would end pcwindow
// from whichever thread met it, leaving the run to notice on its own, and
// that exit can hang on what the other threads hold. The run is hung up as
// a closed window hangs it up, given the same grace, and pcwindow ends.
int on_x_server_gone(Display *) {
    std::fprintf(stderr, "pcwindow: the connection to the X server is gone\n");
    if (run_program > 0) hang_up_run(run_program);
    _exit(1);
}

XErrorHandler x_error_before = nullptr;

// SDL wakes its event wait from another thread with an event sent to the
// window over a connection of its own; one sent as the window closes can
// reach the server after the window is gone. Nothing is lost then, so that
// error is dropped, also when it comes as late as SDL's closing of that
// connection; any other goes on to Xlib's own handler, which ends pcwindow.
int on_x_error(Display *display, XErrorEvent *e) {
    if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
    return x_error_before ? x_error_before(display, e) : 0;
}

const zm_cli::command command{"pcwindow",
    "usage: pcwindow [-C DIR] [--scale N] [--fullscreen] [--baud N] PROGRAM [ARG...]\n"
    "Runs PROGRAM on a PC shown in a window of its own.\n"
    "  -C DIR        run PROGRAM in DIR\n"
    "  --scale N     open the window at N x 720 x 540 (1 to 16; default: as large as fits)\n"
    "  --fullscreen  start in full screen (Alt+Enter toggles it)\n"
    "  --baud N      the line speed the display programs draw at (300 to 115200, 0: full speed)\n"
    "  --help, --version\n"};

// The end of the program, told by a thread that waits for it.
struct program_end {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    int code = -1;
    pc::window::window_host *window = nullptr;  // told too, while it is open
};

}  // namespace

int main(int argc, char **argv) {
    std::filesystem::path dir = std::filesystem::current_path();
    pc::window::options options;
    const char *baud = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        zm_cli::help_or_version(command, a);
        if (a == "-C" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--scale" && i + 1 < argc) {
            char *end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 16) zm_cli::usage_error(command, "--scale: not a number from 1 to 16");
            options.scale = int(n);
        } else if (a == "--fullscreen") {
            options.fullscreen = true;
        } else if (a == "--baud" && i + 1 < argc) {
            baud = argv[++i];
        } else if (a == "--") {
            ++i;
            break;
        } else {
            zm_cli::bad_option(command, a);
        }
    }
    if (i >= argc) zm_cli::usage_error(command, "no program to run");
    std::string program = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);
    options.title = std::filesystem::path(program).filename().string();

    pc::headless_run run;
    run.error_log = false;
    run.pc.set_line_speed(pc::chosen_line_speed("pcwindow", baud));
    std::string error;
    // Before SDL opens the display: SDL's own handler passes errors on to the
    // one it found, and puts that one back as it closes the display.
    XSetIOErrorHandler(on_x_server_gone);
    x_error_before = XSetErrorHandler(on_x_error);
    auto window = pc::window::window_host::open(run.pc, options, error);
    if (!window) {
        std::fprintf(stderr, "pcwindow: %s\n", error.c_str());
        return 1;
    }
    struct sigaction hup {};
    hup.sa_handler = on_sighup;
    sigemptyset(&hup.sa_mask);
    sigaction(SIGHUP, &hup, nullptr);
    if (!run.start(dir, program, args)) {
        std::fprintf(stderr, "pcwindow: cannot start %s in %s: %s\n", program.c_str(), dir.c_str(), std::strerror(errno));
        return 1;
    }
    run_program = run.pid();

    program_end end;
    end.window = window.get();
    std::thread waiter([&] {
        // Asleep until the program has ended (wait_exit alone would wake
        // each time a program on the PC starts to wait for a key), then
        // its code.
        siginfo_t info{};
        while (waitid(P_PID, id_t(run.pid()), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        int code = run.wait_exit(std::chrono::hours(24 * 365 * 100));
        std::lock_guard g(end.lock);
        end.ended = true;
        end.code = code;
        if (end.window) end.window->program_ended(code);
        end.changed.notify_all();
    });

    bool closed = window->run();
    {
        std::lock_guard g(end.lock);
        end.window = nullptr;
    }
    window.reset();

    std::unique_lock g(end.lock);
    if (closed && !end.ended) {
        // As a hang-up of the person's terminal would: every program of the
        // run may end in order (the form closes its file), then is killed.
        kill(-run.pid(), SIGHUP);
        kill(-run.pid(), SIGCONT);
        if (!end.changed.wait_for(g, hang_up_grace, [&] { return end.ended; })) kill(-run.pid(), SIGKILL);
    }
    end.changed.wait(g, [&] { return end.ended; });
    g.unlock();
    waiter.join();
    // Nothing of the run stays behind: children that outlived the program.
    kill(-run.pid(), SIGKILL);
    hang_up_run(run.pid());  // what it started in groups of their own
    pc::write_end_line(run.pc, STDERR_FILENO);
    return end.code;
}
