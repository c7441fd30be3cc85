// SPDX-License-Identifier: GPL-3.0-or-later
// The display programs at a line speed: how close a whole file's drawing
// comes to its time on the line, and what the pacing costs in CPU, beside
// the same file drawn at full speed. Whole-process runs of menu.com on a
// headless PC; medians of several rounds.
//
//   line_speed_bench [ROUNDS]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headless.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

double cpu_of_children() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct result {
    double wall = 0, cpu = 0;
};

// menu.com drawing `file` at `speed`, start to end.
result draw(const fs::path &dir, const std::string &file, uint32_t speed) {
    pc::headless_run run;
    run.pc.set_line_speed(speed);
    double cpu0 = cpu_of_children();
    auto t0 = clock_type::now();
    if (!run.start(dir, "menu.com", {file})) {
        std::perror("menu.com");
        std::exit(1);
    }
    if (run.wait_exit(std::chrono::minutes(5)) != 0) {
        std::fprintf(stderr, "menu.com failed\n");
        std::exit(1);
    }
    return {std::chrono::duration<double>(clock_type::now() - t0).count(), cpu_of_children() - cpu0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Art of `bytes` bytes: coloured lines, an escape sequence every 70 characters.
std::string art(size_t bytes) {
    std::string s;
    for (int line = 0; s.size() < bytes; ++line)
        s += "\x1b[1;3" + std::to_string(line % 8) + "m" + std::string(70, char('A' + line % 26)) + "\r\n";
    s.resize(bytes);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path dir = fs::temp_directory_path() / ("zm-line-speed-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_symlink(exe / "menu.com", dir / "menu.com");
    fs::copy_file(fs::path(ZM_ISSUE_DIR) / "main.mnu", dir / "main.mnu");
    std::ofstream(dir / "slow.ans", std::ios::binary) << art(7200);     // 30 s at 2400
    std::ofstream(dir / "fast.ans", std::ios::binary) << art(345600);   // 30 s at 115200
    struct row {
        const char *file;
        uint32_t speed;
    };
    const row rows[] = {{"main.mnu", 2400}, {"slow.ans", 2400}, {"fast.ans", 115200}};
    std::printf("| file | bytes | speed | on the line | drawn in (median of %d) | off by | CPU paced | CPU at full speed |\n",
                rounds);
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto &r : rows) {
        size_t bytes = fs::file_size(dir / r.file);
        std::vector<double> wall, cpu, full;
        for (int i = 0; i < rounds; ++i) {
            result p = draw(dir, r.file, r.speed);
            wall.push_back(p.wall);
            cpu.push_back(p.cpu);
            full.push_back(draw(dir, r.file, 0).cpu);
        }
        double line = double(bytes) * 10 / r.speed, w = median(wall), c = median(cpu);
        std::printf("| %s | %zu | %u | %.2f s | %.2f s | %+.2f %% | %.0f ms (%.3f %% of a core) | %.0f ms |\n", r.file,
                    bytes, r.speed, line, w, (w - line) / line * 100, c * 1000, c / w * 100, median(full) * 1000);
        std::fflush(stdout);
    }
    fs::remove_all(dir);
}
