// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's own cost per main-menu pass beside a bare launch of the same
// child, and its resident memory as the passes add up; the display programs'
// launches on the sample issue's files beside a bare static program's; a
// screen of art drawn by the renderer, in services and in time.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// Each program beside the bare static program, taken in turn in every
// iteration, so that both see the same load: the medians and their ratio.
// (The benchmarks above run one after the other; on a shared machine the
// load between them drifts by more than the difference sought.)
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double micros_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// One run of `program` on `file`: started, until it ends by itself (file
// null: no argument) or, for a viewer, until it waits for a key, then Esc.
bool run_once(pc_in_environment &env, const std::string &program, const char *file, bool viewer) {
    uint32_t seen = env.m.wait_seq();
    pid_t pid = spawn(program, file ? in_issue(file) : std::string());
    if (pid < 0) return false;
    if (viewer) {
        while (!env.m.idle()) seen = env.m.wait_for_waiter(seen, 1000);
        env.m.push_key(pc::key_word(0x01, 27));
    }
    waitpid(pid, nullptr, 0);
    env.m.flush_keys();
    return true;
}

void launch_beside_bare(benchmark::State &state, const char *program, const char *file, bool viewer) {
    pc_in_environment env;
    std::string bare = beside_me("bench_trivial"), path = program[0] == '/' ? program : in_issue(program);
    if (std::string(program).starts_with("bench_")) path = beside_me(program);
    std::vector<double> bare_us, program_us;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        if (!run_once(env, bare, nullptr, false)) return state.SkipWithError("cannot start the bare program");
        bare_us.push_back(micros_since(t));
        t = std::chrono::steady_clock::now();
        if (!run_once(env, path, file, viewer)) return state.SkipWithError("cannot start the program");
        program_us.push_back(micros_since(t));
    }
    double b = median(bare_us), p = median(program_us);
    state.counters["bare_us"] = b;
    state.counters["program_us"] = p;
    state.counters["ratio"] = b > 0 ? p / b : 0;
}
BENCHMARK_CAPTURE(launch_beside_bare, empty_child, "bench_attach", nullptr, false)->Iterations(2000)->UseRealTime();
// The empty child that waits for one key: what a viewer's wait and wake-up cost.
BENCHMARK_CAPTURE(launch_beside_bare, empty_child_and_a_key, "bench_key", nullptr, true)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(launch_beside_bare, menu, "menu.com", "main.mnu", false)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(launch_beside_bare, view_article, "view.com", "zephrin.1", true)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(launch_beside_bare, list_article, "list.com", "zephrin.6", true)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(launch_beside_bare, list_class_file, "list.com", "class.dat", true)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(launch_beside_bare, bv_farewell, "bv.com", "bbs.0", true)->Iterations(2000)->UseRealTime();

// ---- a long article: its first page, beside less -R; the viewers' memory ----

// A temporary directory with the files of this part: a 7.5 MB article of
// 100,000 lines in colours; a 100 MB one; a 100 MB sparse file of zeros.
struct long_files {
    fs::path dir;
    fs::path article, big_article, sparse, fifo;
    static std::string article_text(size_t lines) {
        std::string s;
        const char *words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
        char head[32];
        for (size_t i = 1; i <= lines; ++i) {
            int n = std::snprintf(head, sizeof head, "\x1b[1;3%zumLine %zu\x1b[0m", i % 7 + 1, i);
            std::string l(head, size_t(n));
            for (size_t w = 0; l.size() < 73; ++w) (l += ' ') += words[(i * 7 + w * 3) % 6];
            l.resize(73);
            s += l + "\r\n";
        }
        return s;  // 75 bytes a line
    }
    long_files() {
        std::string tmpl = (fs::temp_directory_path() / "zm-long-XXXXXX").string();
        if (mkdtemp(tmpl.data())) dir = tmpl;
        article = dir / "article";
        big_article = dir / "big-article";
        sparse = dir / "sparse";
        fifo = dir / "fifo";
        std::string text = article_text(100'000);
        std::ofstream(article, std::ios::binary) << text;
        std::ofstream big(big_article, std::ios::binary);
        for (size_t at = 0; at < 100'000'000; at += text.size()) big << text;
        std::ofstream(sparse, std::ios::binary).close();
        fs::resize_file(sparse, 100'000'000);
        mkfifo(fifo.c_str(), 0600);
    }
    ~long_files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

long_files &files() {
    static long_files f;
    return f;
}

bool row_starts_with(pc::machine &m, int row, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (m.read_cell(row, int(i)).ch != uint8_t(text[i])) return false;
    return true;
}

bool row_has(pc::machine &m, int row, std::string_view text) {
    std::string s;
    for (int c = 0; c < pc::text_columns; ++c) s += char(m.read_cell(row, c).ch);
    return s.find(text) != std::string::npos;
}

// view.com on the 7.5 MB article: from its start until the first page is on
// the PC's screen (what a host draws at once, as the program asks), and until
// it waits for a key with the whole file counted.
void view_first_page(benchmark::State &state) {
    pc_in_environment env;
    std::string path = in_issue("view.com"), file = files().article.string();
    std::vector<double> first_ms, whole_ms;
    for (auto _ : state) {
        env.m.set_mode(pc::mode_text_co80);  // the last run's page gone
        auto start = std::chrono::steady_clock::now();
        uint32_t waiting = env.m.wait_seq(), changed = env.m.change_seq();
        char *argv[] = {path.data(), file.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            return state.SkipWithError("cannot start view.com");
        while (!row_starts_with(env.m, 23, "Line 24 ")) changed = env.m.wait_change(changed, 1000);
        first_ms.push_back(micros_since(start) / 1000);
        // Past the first page's own settling: the count is there when the status says "of".
        while (!(env.m.idle() && row_has(env.m, 24, "Lines 1-24 of")))
            waiting = env.m.wait_for_waiter(waiting, 1000);
        whole_ms.push_back(micros_since(start) / 1000);
        env.m.push_key(pc::key_word(0x01, 27));
        waitpid(pid, nullptr, 0);
        env.m.flush_keys();
    }
    state.counters["first_page_ms"] = median(first_ms);
    state.counters["whole_file_ms"] = median(whole_ms);
}
BENCHMARK(view_first_page)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: less -R on the same file in a pseudo-terminal of 80 x 25, until
// its first page's last line has come out.
void less_first_page(benchmark::State &state) {
    std::vector<double> first_ms;
    std::string file = files().article.string();
    for (auto _ : state) {
        int master = -1, slave = -1;
        winsize ws{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return state.SkipWithError("no pty");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&fa, slave, fd);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::string less = "/usr/bin/less", opt = "-R";
        char *argv[] = {less.data(), opt.data(), file.data(), nullptr};
        std::string term = "TERM=xterm";
        char *envp[] = {term.data(), nullptr};
        auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int rc = posix_spawn(&pid, less.c_str(), &fa, &attr, argv, envp);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        close(slave);
        if (rc != 0) {
            close(master);
            return state.SkipWithError("cannot start less");
        }
        std::string out;
        char buf[4096];
        // "Line 24" and then no digit (less -R passes the colours on around it).
        auto shown = [&] {
            for (size_t at = out.find("Line 24"); at != std::string::npos; at = out.find("Line 24", at + 1))
                if (at + 7 < out.size() && !std::isdigit(uint8_t(out[at + 7]))) return true;
            return false;
        };
        while (!shown()) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        first_ms.push_back(micros_since(start) / 1000);
        [[maybe_unused]] ssize_t w = write(master, "q", 1);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        close(master);
    }
    state.counters["first_page_ms"] = median(first_ms);
}
BENCHMARK(less_first_page)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

long peak_resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

// A viewer's peak resident memory on a file, read when it waits for a key
// (its first page, or the error screen), after End; and the file's size.
void viewer_memory(benchmark::State &state, const char *program, int which) {
    pc_in_environment env;
    long_files &f = files();
    const fs::path *paths[] = {&f.article, &f.big_article, &f.sparse, nullptr, &f.fifo};
    std::string file = which == 3 ? "/dev/zero" : paths[which]->string(), path = in_issue(program);
    for (auto _ : state) {
        std::thread feeder;
        if (which == 4)  // 50 MB of the article through the FIFO
            feeder = std::thread([&] {
                std::ofstream out(f.fifo, std::ios::binary);
                std::string text = long_files::article_text(100'000);
                for (int i = 0; i < 7; ++i) out << text;
            });
        uint32_t seen = env.m.wait_seq();
        char *argv[] = {path.data(), file.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            return state.SkipWithError("cannot start the viewer");
        auto start = std::chrono::steady_clock::now();
        // End: every line counted and the last page drawn (the error screen
        // would take it as its key to return).
        if (which != 3) env.m.push_key(pc::key_word(0x4F, 0));
        while (env.m.keys_waiting() > 0 || !env.m.idle()) {
            seen = env.m.wait_for_waiter(seen, 1000);
            if (waitpid(pid, nullptr, WNOHANG) == pid) return state.SkipWithError("the viewer ended");
        }
        state.counters["seconds"] = micros_since(start) / 1e6;
        state.counters["peak_MB"] = double(peak_resident_kb(pid)) / 1024;
        env.m.push_key(pc::key_word(0x01, 27));
        waitpid(pid, nullptr, 0);
        env.m.flush_keys();
        if (feeder.joinable()) feeder.join();
    }
}
BENCHMARK_CAPTURE(viewer_memory, view_7_5MB_article, "view.com", 0)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(viewer_memory, view_100MB_article, "view.com", 1)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(viewer_memory, list_100MB_article, "list.com", 1)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(viewer_memory, view_100MB_sparse, "view.com", 2)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(viewer_memory, view_dev_zero, "view.com", 3)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(viewer_memory, view_50MB_fifo, "view.com", 4)->Iterations(1)->UseRealTime();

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
