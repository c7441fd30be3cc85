// SPDX-License-Identifier: GPL-3.0-or-later
// Scrolling text through the PC's console, whole-process: `cat` of a file of
// short lines as the program on a headless PC (started to ended, everything
// drawn), beside the same bytes through a bare pseudo-terminal read and thrown
// away (in the console's output modes and in a new terminal's), and beside
// the same bytes through the ANSI renderer on a PC with no console (the
// drawing alone). Medians of interleaved runs.
//
//   console_bench [MEGABYTES] [RUNS]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ansi_renderer.h"
#include "headless.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

double through_console(const fs::path &dir) {
    pc::headless_run run;
    auto t = clock_type::now();
    if (!run.start(dir, "/bin/cat", {(dir / "lines.txt").string()})) {
        std::perror("console_bench: start");
        std::exit(1);
    }
    if (run.wait_exit(std::chrono::minutes(10)) != 0) {
        std::fprintf(stderr, "console_bench: cat did not end well\n");
        std::exit(1);
    }
    return seconds_since(t);
}

// `console_modes`: the output modes the console's children find (a line
// feed returns the carriage), else a new terminal's (a CR added to each line).
double through_bare_pty(const fs::path &dir, bool console_modes) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("console_bench: openpty");
        std::exit(1);
    }
    if (console_modes) {
        termios t{};
        tcgetattr(slave, &t);
        t.c_oflag = OPOST | ONLRET;
        tcsetattr(slave, TCSANOW, &t);
    }
    auto t = clock_type::now();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, slave, 1);
    posix_spawn_file_actions_addclose(&fa, master);
    std::string file = (dir / "lines.txt").string();
    char cat[] = "cat";
    char *argv[] = {cat, file.data(), nullptr};
    pid_t pid;
    posix_spawn(&pid, "/bin/cat", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(slave);  // the master sees the end once cat has gone
    std::vector<char> buf(1 << 16);
    while (read(master, buf.data(), buf.size()) > 0) {
    }
    waitpid(pid, nullptr, 0);
    close(master);
    return seconds_since(t);
}

double renderer_alone(const std::string &bytes) {
    pc::machine m = pc::machine::create();
    auto t = clock_type::now();
    ansi::pc_screen screen(m);
    ansi::renderer r(screen);
    for (size_t at = 0; at < bytes.size(); at += 65536) r.feed(std::string_view(bytes).substr(at, 65536));
    return seconds_since(t);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 32;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string tmpl = (fs::temp_directory_path() / "zm-console-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    fs::path dir = tmpl;
    std::string bytes;
    bytes.reserve(megabytes << 20);
    for (long n = 0; bytes.size() < (megabytes << 20); ++n) bytes += "line " + std::to_string(n) + "\n";
    std::ofstream(dir / "lines.txt", std::ios::binary) << bytes;
    double mb = double(bytes.size()) / 1e6;

    std::vector<double> console, pty, pty_crlf, render;
    for (int i = 0; i < runs; ++i) {
        console.push_back(through_console(dir));
        pty.push_back(through_bare_pty(dir, true));
        pty_crlf.push_back(through_bare_pty(dir, false));
        render.push_back(renderer_alone(bytes));
    }
    std::printf("%.1f MB of short lines (%d runs, medians)\n", mb, runs);
    std::printf("through the PC's console:                    %8.1f MB/s\n", mb / median(console));
    std::printf("a bare pseudo-terminal, the console's modes:  %8.1f MB/s\n", mb / median(pty));
    std::printf("a bare pseudo-terminal, a new one's (onlcr):  %8.1f MB/s\n", mb / median(pty_crlf));
    std::printf("the ANSI renderer alone on a PC:             %8.1f MB/s\n", mb / median(render));
    fs::remove_all(dir);
}
