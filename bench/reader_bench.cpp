// The reader's own cost per main-menu pass beside a bare launch of the same
// child, and its resident memory as the passes add up.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless.h"
#include "pc.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

fs::path beside_me(const char *name) { return fs::read_symlink("/proc/self/exe").parent_path() / name; }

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
    pc::machine m = pc::machine::create();
    setenv("ZEPHRIN_PC", m.name().c_str(), 1);
    issue_dir dir;
    std::string path = (dir.path / "menu.com").string();
    char tail[] = "main.mnu";
    char *argv[] = {path.data(), tail, nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the menu program");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
    unsetenv("ZEPHRIN_PC");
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

}  // namespace

BENCHMARK_MAIN();
