// SPDX-License-Identifier: GPL-3.0-or-later
// The window host under Xvfb: a key from the X server to the program, the
// screen change it causes to the window's pixels, and what pcwindow costs
// while it waits (CPU, wake-ups, resident memory).
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "x_display.h"

// Measures pcwindow from outside, as a child process on an X display. A probe_window starts it
// with window_probe and a scene, and reads the probe's reports from a FIFO. The two key benchmarks
// send a key through the X server, then wait for a report line or for changed pixels; the idle one
// samples /proc before and after a sleep. The display is declared before the probe_window in each
// benchmark, so the child is stopped while the display object still exists.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// pcwindow at scale 1 with `args` on the display `x`; its pid, or -1.
pid_t spawn_pcwindow(zm_test::x_display &x, std::vector<std::string> args) {
    std::string display = "DISPLAY=" + x.name();
    args.insert(args.begin(), {(program_dir() / "pcwindow").string(), "--scale", "1"});
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    envp.push_back(display.data());
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// pcwindow with window_probe on SCENE, its key report a FIFO.
struct probe_window {
    fs::path dir;
    pid_t pid = -1;
    int report = -1;
    Window window = 0;
    // Bytes read from the FIFO but not yet returned by line(); may hold part of a line or several.
    std::string buf;

    probe_window(zm_test::x_display &x, const char *scene) {
        std::string tmpl = (fs::temp_directory_path() / "zm-wbench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        std::string fifo = (dir / "keys.fifo").string();
        mkfifo(fifo.c_str(), 0600);
        report = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pid = spawn_pcwindow(x, {(program_dir() / "window_probe").string(), fifo, scene});
        window = x.wait_window(pid);
        line();  // "ready"
    }
    ~probe_window() {
        // A pcwindow that does not end on SIGTERM (seen now and then, with the
        // program still waiting for a key) must not hold the benchmark.
        kill(pid, SIGTERM);
        auto deadline = steady::now() + std::chrono::seconds(5);
        while (waitpid(pid, nullptr, WNOHANG) == 0)
            if (steady::now() > deadline) {
                std::fprintf(stderr, "window_bench: pcwindow did not end on SIGTERM; killed\n");
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        close(report);
        fs::remove_all(dir);
    }
    // The probe's next line; empty after `limit` without one.
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto deadline = steady::now() + limit;
        for (;;) {
            if (auto nl = buf.find('\n'); nl != std::string::npos) {
                std::string l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return l;
            }
            if (steady::now() >= deadline) return {};
            pollfd p{report, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char b[64];
            ssize_t n = read(report, b, sizeof b);
            if (n > 0) buf.append(b, size_t(n));
        }
    }
};

// CPU ticks and context switches of every thread of `pid`.
void costs(pid_t pid, long &ticks, long &switches) {
    ticks = switches = 0;
    for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(t.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        // The command name in parentheses may itself contain spaces or ')', so counting starts
        // after the last ')', at field 3. Fields 14 and 15 are user and system time in clock
        // ticks.
        std::istringstream in(s.substr(s.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && in >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
        std::ifstream status(t.path() / "status");
        for (std::string l; std::getline(status, l);)
            if (l.starts_with("voluntary_ctxt_switches:") || l.starts_with("nonvoluntary_ctxt_switches:"))
                switches += std::stol(l.substr(l.find(':') + 1));
    }
}

// Resident memory in kB, or -1 if the status has no VmRSS line.
long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);)
        if (l.starts_with("VmRSS:")) return std::stol(l.substr(6));
    return -1;
}

void BM_key_to_program(benchmark::State &state) {
    zm_test::x_display x;
    if (!x.failure().empty()) return state.SkipWithError(x.failure().c_str());
    probe_window w(x, "text");
    for (auto _ : state) {
        x.key({}, XK_a);
        benchmark::DoNotOptimize(w.line());
    }
}
BENCHMARK(BM_key_to_program)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The limit: a minimal Xlib client (this program again, with --bare-client)
// with a window of the same size that, for each key press, paints the same
// cell in another colour and flushes.
int bare_client() {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    int screen = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 720, 540, 0, 0, BlackPixel(dpy, screen));
    unsigned long pid = unsigned(getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&pid), 1);
    XSelectInput(dpy, w, KeyPressMask | ExposureMask);
    XMapWindow(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    unsigned long colours[2] = {0xFFFFFF, 0x00AA00};
    int n = 0;
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type != KeyPress || IsModifierKey(XLookupKeysym(&e.xkey, 0))) continue;  // Shift is a key press too
        XSetForeground(dpy, gc, colours[n++ % 2]);
        XFillRectangle(dpy, w, gc, 711, 540 - 22, 9, 22);
        XFlush(dpy);
    }
}

// The bottom right cell, 9 x 16 pixels at 720 x 400, in the 720 x 540 window.
std::string bottom_right_cell(zm_test::x_display &x, Window w) {
    XImage *img = XGetImage(x.dpy, w, 711, 540 - 22, 9, 22, AllPlanes, ZPixmap);
    if (!img) return {};
    std::string px(img->data, size_t(img->bytes_per_line) * 22);
    XDestroyImage(img);
    return px;
}

// A key, and the bottom right cell changed in the window's pixels; false
// after 5 s without.
bool key_changes_cell(zm_test::x_display &x, Window w, bool upper) {
    std::string before = bottom_right_cell(x, w);
    x.key(upper ? std::vector<unsigned long>{XK_Shift_L} : std::vector<unsigned long>{}, XK_b);
    auto deadline = steady::now() + std::chrono::seconds(5);
    while (bottom_right_cell(x, w) == before)
        if (steady::now() > deadline) return false;
    return true;
}

void BM_key_to_frame_bare_xlib_client(benchmark::State &state) {
    zm_test::x_display x;
    if (!x.failure().empty()) return state.SkipWithError(x.failure().c_str());
    std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--bare-client";
    std::string display = "DISPLAY=" + x.name();
    char *argv[] = {self.data(), flag.data(), nullptr};
    char *envp[] = {display.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp) != 0) return state.SkipWithError("no client");
    Window w = x.wait_window(pid);
    bool upper = false;
    for (auto _ : state) {
        if (!w || !key_changes_cell(x, w, upper)) {
            state.SkipWithError(w ? "the client's window did not change" : "no window of the client");
            break;
        }
        upper = !upper;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_key_to_frame_bare_xlib_client)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A key, the program's change of one cell, and that cell in the window's pixels.
void BM_key_to_frame(benchmark::State &state) {
    zm_test::x_display x;
    if (!x.failure().empty()) return state.SkipWithError(x.failure().c_str());
    probe_window w(x, "quiet");  // nothing blinks: only the change draws
    bool upper = false;
    for (auto _ : state) {
        if (!key_changes_cell(x, w.window, upper)) {
            std::string l = w.line(std::chrono::seconds(1));
            return state.SkipWithError(l.empty() ? "the key never reached the program"
                                                 : ("the program got " + l + " but the window did not change").c_str());
        }
        upper = !upper;
        state.PauseTiming();
        if (w.line().empty()) return state.SkipWithError("the program did not report its key");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_key_to_frame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// view.com on an article in the window: PgDn and PgUp in turn, each until
// the window's first text row has changed.
void BM_view_page_down(benchmark::State &state) {
    zm_test::x_display x;
    if (!x.failure().empty()) return state.SkipWithError(x.failure().c_str());
    pid_t pid = spawn_pcwindow(x, {"-C", ZM_ISSUE_DIR, std::string(ZM_ISSUE_DIR) + "/view.com", "zephrin.1"});
    if (pid < 0) return state.SkipWithError("no pcwindow");
    Window w = x.wait_window(pid);
    auto top_row = [&] {
        XImage *img = XGetImage(x.dpy, w, 0, 0, 720, 22, AllPlanes, ZPixmap);
        if (!img) return std::string();
        std::string px(img->data, size_t(img->bytes_per_line) * 22);
        XDestroyImage(img);
        return px;
    };
    // The first page drawn: its top row is not blank.
    std::string blank = top_row();
    for (auto deadline = steady::now() + std::chrono::seconds(10); top_row() == blank && steady::now() < deadline;) {
    }
    bool down = true;
    for (auto _ : state) {
        std::string before = top_row();
        x.key({}, down ? XK_Next : XK_Prior);
        auto deadline = steady::now() + std::chrono::seconds(5);
        while (top_row() == before)
            if (steady::now() > deadline) {
                state.SkipWithError("the page did not change");
                break;
            }
        down = !down;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_view_page_down)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_idle(benchmark::State &state, const char *scene) {
    zm_test::x_display x;
    if (!x.failure().empty()) return state.SkipWithError(x.failure().c_str());
    probe_window w(x, scene);
    long t0, s0, t1, s1;
    double seconds = 0;
    for (auto _ : state) {
        costs(w.pid, t0, s0);
        auto start = steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the waiting measured
        // Uses the measured time, since a sleep may overrun.
        seconds = std::chrono::duration<double>(steady::now() - start).count();
        costs(w.pid, t1, s1);
    }
    // For example, 6 ticks at 100 per second over 3 s is 2 percent.
    state.counters["cpu_percent"] = 100.0 * double(t1 - t0) / double(sysconf(_SC_CLK_TCK)) / seconds;
    state.counters["wakeups_per_s"] = double(s1 - s0) / seconds;
    state.counters["rss_kB"] = double(rss_kb(w.pid));
}
BENCHMARK_CAPTURE(BM_idle, picture_nothing_blinks, "picture")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_idle, text_with_blinking_cursor_and_cells, "text")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--bare-client") return bare_client();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
