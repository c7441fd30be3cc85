// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual PC's costs beside their physical limits.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "headless.h"
#include "pc.h"

extern char **environ;

namespace {

std::string beside_me(const char *name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// A key word from this process to a program blocked in read_key, and its
// answer (a cell it writes) back: two wake-ups.
void key_round_trip(benchmark::State &state) {
    pc::headless_run run;
    if (!run.start(std::filesystem::current_path(), beside_me("bench_echo"))) {
        state.SkipWithError("cannot start bench_echo");
        return;
    }
    uint8_t ch = 'a';
    for (auto _ : state) {
        uint32_t seen = run.pc.change_seq();
        run.pc.push_key(uint16_t(ch));
        while (run.pc.read_cell(0, 0).ch != ch) {
            // An echo that died answers no more (its end wakes the wait).
            if (!run.running()) {
                state.SkipWithError("bench_echo ended");
                return;
            }
            seen = run.pc.wait_change(seen, 1000);
        }
        ch = ch == 'z' ? 'a' : uint8_t(ch + 1);
    }
    run.pc.push_key(0xFFFF);
    run.wait_exit(std::chrono::seconds(5));
}
BENCHMARK(key_round_trip)->UseRealTime();

// The limit: one byte through a pipe to a process that waits, and back.
void pipe_round_trip(benchmark::State &state) {
    int to[2], from[2];
    if (pipe(to) || pipe(from)) return;
    signal(SIGPIPE, SIG_IGN);  // a child that died fails the write instead
    pid_t pid = fork();  // the limit itself: no exec, nothing loaded
    if (pid == 0) {
        char b;
        while (read(to[0], &b, 1) == 1 && b != 0) [[maybe_unused]] auto n = write(from[1], &b, 1);
        _exit(0);
    }
    // Only the child holds these ends: its end is the pipes' end.
    close(to[0]);
    close(from[1]);
    char b = 'a';
    for (auto _ : state) {
        if (write(to[1], &b, 1) != 1 || read(from[0], &b, 1) != 1) {
            state.SkipWithError("the echo child ended");
            break;
        }
    }
    b = 0;
    [[maybe_unused]] auto n = write(to[1], &b, 1);
    close(to[1]);
    close(from[0]);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(pipe_round_trip)->UseRealTime();

void full_screen_cell_by_cell(benchmark::State &state) {
    pc::machine m = pc::machine::create();
    uint8_t ch = 0;
    for (auto _ : state) {
        for (int r = 0; r < pc::text_rows; ++r)
            for (int c = 0; c < pc::text_columns; ++c) m.write_cell(r, c, {ch, 0x1E});
        ++ch;
    }
    state.SetItemsProcessed(state.iterations() * pc::text_rows * pc::text_columns);
}
BENCHMARK(full_screen_cell_by_cell);

void full_screen_at_once(benchmark::State &state) {
    pc::machine m = pc::machine::create();
    pc::cell cells[pc::text_rows * pc::text_columns];
    for (auto _ : state) {
        for (auto &c : cells) c.ch++;
        m.write_cells(0, 0, cells, pc::text_rows * pc::text_columns);
    }
}
BENCHMARK(full_screen_at_once);

void spawn_and_wait(benchmark::State &state, const std::string &path) {
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the child");
            return;
        }
        waitpid(pid, nullptr, 0);
    }
}

// The limit for a launch: a bare static program.
void launch_trivial_static(benchmark::State &state) { spawn_and_wait(state, beside_me("bench_trivial")); }
BENCHMARK(launch_trivial_static)->UseRealTime();

// A display program's launch: start, find the PC in the environment, attach, end.
void launch_and_attach(benchmark::State &state) {
    pc::machine m = pc::machine::create();
    setenv("ZEPHRIN_PC", m.name().c_str(), 1);
    spawn_and_wait(state, beside_me("bench_attach"));
    unsetenv("ZEPHRIN_PC");
}
BENCHMARK(launch_and_attach)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
