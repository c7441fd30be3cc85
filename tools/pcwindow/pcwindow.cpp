// pcwindow: a PC in a window of its own, and a program run on it.
//
//   pcwindow [-C DIR] [--scale N] [--fullscreen] [--baud N] PROGRAM [ARG...]
//
// PROGRAM runs in DIR (default: here) as a child that finds the PC in its
// environment. When it ends, the window keeps its last screen until a key or
// the window's close; closing the window earlier hangs the run up. The exit
// code is PROGRAM's. --baud N (or ZEPHRIN_BAUD) is the line speed the
// display programs draw at.
#include <signal.h>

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
#include "headless.h"
#include "line_speed.h"
#include "window/window.h"

namespace {

// A hang-up of pcwindow itself ends the run as closing the window does: SDL
// turns SIGTERM into its quit event (raise is safe in a handler).
void on_sighup(int) { raise(SIGTERM); }

// How long the programs have to end after a hang-up before they are killed.
constexpr auto hang_up_grace = std::chrono::seconds(5);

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

    program_end end;
    end.window = window.get();
    std::thread waiter([&] {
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
    return end.code;
}
