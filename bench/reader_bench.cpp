// The reader's own cost per main-menu pass beside a bare launch of the same
// child, and its resident memory as the passes add up; the display programs'
// launches on the sample issue's files beside a bare static program's; a
// screen of art drawn by the renderer, in services and in time.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ansi_renderer.h"
#include "headless.h"
#include "pc.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

fs::path beside_me(const char *name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

// The PC named in this process's environment, for the children it starts.
struct pc_in_environment {
    pc::machine m = pc::machine::create();
    pc_in_environment() { setenv("ZEPHRIN_PC", m.name().c_str(), 1); }
    ~pc_in_environment() { unsetenv("ZEPHRIN_PC"); }
};

std::string in_issue(const char *name) { return std::string(ZM_ISSUE_DIR) + "/" + name; }

pid_t spawn(std::string path, std::string arg = {}) {
    char *argv[] = {path.data(), arg.empty() ? nullptr : arg.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The least of the repetitions: on a machine shared with other work, the
// figure a launch costs when nothing else is in its way.
double least(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// CPU time of the children waited for so far, in microseconds: the launch's
// own cost, which the machine's other work does not blur as it blurs real time.
double children_cpu_us() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct child_cpu_counter {
    benchmark::State &state;
    double before = children_cpu_us();
    ~child_cpu_counter() {
        state.counters["child_cpu_us"] =
            benchmark::Counter(children_cpu_us() - before, benchmark::Counter::kAvgIterations);
    }
};

// A program that ends by itself, started and waited for.
void launch(benchmark::State &state, const std::string &path, const std::string &arg) {
    child_cpu_counter cpu{state};
    for (auto _ : state) {
        pid_t pid = spawn(path, arg);
        if (pid < 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
}

// A directory with bench_attach (attach to the PC, end) as the menu program.
struct issue_dir {
    fs::path path;
    issue_dir() {
        std::string tmpl = (fs::temp_directory_path() / "zm-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
        fs::create_symlink(beside_me("bench_attach"), path / "menu.com");
    }
    ~issue_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The reader at its main menu on a PC of the benchmark's own.
struct reader_at_menu {
    issue_dir dir;
    pc::headless_run run;
    bool ready = false;
    reader_at_menu() {
        if (!run.start(dir.path, beside_me("reader").string())) return;
        if (run.wait_idle(std::chrono::seconds(10)) != pc::headless_run::outcome::idle) return;
        run.pc.push_key('x');  // leave the title picture
        ready = run.wait_idle(std::chrono::seconds(10)) == pc::headless_run::outcome::idle;
    }
    // One pass: a key outside the table, menu.com again, the next key wait.
    bool pass() {
        run.pc.push_key(pc::key_word(0x2C, 'z'));
        return run.wait_idle(std::chrono::seconds(10)) == pc::headless_run::outcome::idle;
    }
    // CPU time the reader itself has used, in nanoseconds (its children not counted).
    double cpu_ns() const {
        std::ifstream schedstat("/proc/" + std::to_string(run.pid()) + "/schedstat");
        double ns = -1;
        schedstat >> ns;
        return ns;
    }
    long resident_kb() const {
        std::ifstream status("/proc/" + std::to_string(run.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
        return -1;
    }
};

void main_menu_pass(benchmark::State &state) {
    reader_at_menu reader;
    if (!reader.ready) {
        state.SkipWithError("the reader did not reach its main menu");
        return;
    }
    double cpu_before = reader.cpu_ns();
    for (auto _ : state)
        if (!reader.pass()) {
            state.SkipWithError("the reader stopped");
            return;
        }
    state.counters["reader_cpu_us"] =
        benchmark::Counter((reader.cpu_ns() - cpu_before) / 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(main_menu_pass)->UseRealTime();

// The limit: the same menu program started and waited for, with nothing else.
void bare_launch_of_the_menu_program(benchmark::State &state) {
    pc_in_environment env;
    issue_dir dir;
    launch(state, (dir.path / "menu.com").string(), "main.mnu");
}
BENCHMARK(bare_launch_of_the_menu_program)->UseRealTime();

// Resident memory of the whole reader process after 10 and after 10,000 passes.
void resident_memory(benchmark::State &state) {
    for (auto _ : state) {
        reader_at_menu reader;
        if (!reader.ready) {
            state.SkipWithError("the reader did not reach its main menu");
            return;
        }
        int passes = 0;
        auto run_to = [&](int n) {
            while (passes < n)
                if (reader.pass())
                    ++passes;
                else
                    return false;
            return true;
        };
        if (!run_to(10)) break;
        state.counters["rss_kB_after_10"] = double(reader.resident_kb());
        if (!run_to(10000)) break;
        state.counters["rss_kB_after_10000"] = double(reader.resident_kb());
    }
}
BENCHMARK(resident_memory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the display programs ----

// The limit: a bare static program.
void launch_bare_static_program(benchmark::State &state) { launch(state, beside_me("bench_trivial"), {}); }
BENCHMARK(launch_bare_static_program)->UseRealTime()->ComputeStatistics("min", least);

// The empty child: attach to the PC and end.
void launch_empty_child(benchmark::State &state) {
    pc_in_environment env;
    launch(state, beside_me("bench_attach"), {});
}
BENCHMARK(launch_empty_child)->UseRealTime()->ComputeStatistics("min", least);

// menu.com draws its screen and ends at once.
void launch_menu(benchmark::State &state) {
    pc_in_environment env;
    launch(state, in_issue("menu.com"), in_issue("main.mnu"));
}
BENCHMARK(launch_menu)->UseRealTime()->ComputeStatistics("min", least);

// A viewer: started, its first page drawn and a key awaited, then Esc and its end.
void launch_viewer(benchmark::State &state, const char *program, const char *file) {
    pc_in_environment env;
    child_cpu_counter cpu{state};
    for (auto _ : state) {
        uint32_t seen = env.m.wait_seq();
        pid_t pid = spawn(in_issue(program), in_issue(file));
        if (pid < 0) {
            state.SkipWithError("cannot start the viewer");
            break;
        }
        while (!env.m.idle()) seen = env.m.wait_for_waiter(seen, 1000);
        env.m.push_key(pc::key_word(0x01, 27));
        waitpid(pid, nullptr, 0);
        env.m.flush_keys();
    }
}
BENCHMARK_CAPTURE(launch_viewer, view_article, "view.com", "zephrin.1")->UseRealTime()->ComputeStatistics("min", least);
BENCHMARK_CAPTURE(launch_viewer, list_article, "list.com", "zephrin.6")->UseRealTime()->ComputeStatistics("min", least);
BENCHMARK_CAPTURE(launch_viewer, list_class_file, "list.com", "class.dat")->UseRealTime()->ComputeStatistics("min", least);
BENCHMARK_CAPTURE(launch_viewer, bv_farewell, "bv.com", "bbs.0")->UseRealTime()->ComputeStatistics("min", least);

// For comparison: a screen that takes a service for every cell and every
// cursor move, as the renderer's screen once did.
class service_per_cell_screen final : public ansi::screen {
public:
    explicit service_per_cell_screen(pc::machine &m) : m_(m) {}
    void put(int row, int col, pc::cell c) override { m_.write_cell(row, col, c); }
    void erase(int row, int first, int last, uint8_t attr) override {
        for (int c = first; c <= last; ++c) m_.write_cell(row, c, {' ', attr});
    }
    void scroll_up(uint8_t attr) override { m_.scroll_up(0, 0, ansi::rows - 1, ansi::columns - 1, 1, attr); }
    void cursor_moved(int row, int col) override { m_.set_cursor(row, col); }

private:
    pc::machine &m_;
};

// The main menu's screen drawn by the renderer onto a PC: services (changes)
// and time.
template <class screen_type>
void renderer_full_screen(benchmark::State &state) {
    std::ifstream f(in_issue("main.mnu"), std::ios::binary);
    std::string art((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    pc::machine m = pc::machine::create();
    uint32_t before = m.change_seq();
    for (auto _ : state) {
        screen_type screen(m);
        ansi::renderer r(screen);
        r.feed(art);
    }
    state.counters["services"] =
        benchmark::Counter(double(m.change_seq() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(art.size()));
}
BENCHMARK(renderer_full_screen<ansi::pc_screen>)->Name("renderer_full_screen");
BENCHMARK(renderer_full_screen<service_per_cell_screen>)->Name("renderer_full_screen_a_service_per_cell");

}  // namespace

BENCHMARK_MAIN();
