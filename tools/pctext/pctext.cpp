// SPDX-License-Identifier: GPL-3.0-or-later
// pctext: runs a program on a new PC read out by the text host: plain lines
// of what changed at each settled screen, for a screen reader or a braille
// display, and keys from the terminal as the terminal host takes them.
//
//   pctext [-C DIR] [--baud N] PROGRAM [ARG...]
//
// PROGRAM runs in DIR (a name without a slash is taken from DIR), finds the PC
// in its environment and starts no host of its own. pctext ends with its exit
// code (128 + the signal's number when a signal ended it). SIGINT to pctext is
// Ctrl-Break on the PC, as for a program that made its PC itself. Keys come
// from standard input; the end of a file or a pipe there is a hang-up
// (input_end.h), and pctext then ends with exit code 1.
// The text is read out at once, whatever the line speed: --baud is taken
// (and checked) as the other hosts take it, and ZEPHRIN_BAUD is left alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "console_pty.h"
#include "host.h"
#include "input_end.h"
#include "line_speed.h"
#include "pc.h"

extern char **environ;

namespace {

volatile sig_atomic_t break_pending = 0;
void on_sigint(int) { break_pending = 1; }

const zm_cli::command command{"pctext",
    "usage: pctext [-C DIR] [--baud N] PROGRAM [ARG...]\n"
    "Runs PROGRAM on a PC read out as plain lines, for a screen reader or a braille display.\n"
    "  -C DIR    run PROGRAM in DIR\n"
    "  --baud N  taken and checked as the other hosts take it; the text is never paced\n"
    "  --help, --version\n"};

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    int i = 1;
    const char *dir = nullptr;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        zm_cli::help_or_version(command, argv[i]);
        if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc)
            pc::chosen_line_speed("pctext", argv[++i]);  // told when bad; never paced
        else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else
            zm_cli::bad_option(command, argv[i]);
    }
    if (i >= argc) zm_cli::usage_error(command, "no program to run");
    if (dir && chdir(dir) != 0) {
        std::fprintf(stderr, "pctext: cannot change to %s: %s\n", dir, std::strerror(errno));
        return 1;
    }
    std::string program = argv[i];
    std::string path = program.find('/') == std::string::npos ? "./" + program : program;
    if (access(path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "pctext: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        return 1;
    }

    pc::machine m = pc::machine::create();
    setenv("ZEPHRIN_PC", m.name().c_str(), 1);
    input_end end_of_input;
    int in = STDIN_FILENO;
    if (!isatty(in)) {
        if (!end_of_input.start(m, in)) {
            std::fprintf(stderr, "pctext: cannot read the keys: %s\n", std::strerror(errno));
            return 1;
        }
        in = end_of_input.host_fd();
    }
    auto host = pc::start_text_host(m, in, STDOUT_FILENO);
    if (!host) {
        std::fprintf(stderr, "pctext: cannot take the keyboard: %s\n", std::strerror(errno));
        return 1;
    }

    std::vector<char *> args{program.data()};
    for (int k = i + 1; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    // The program's standard streams are the PC's console, as a child's of the
    // reader are: what it writes there is read out with the rest of the PC.
    auto console = pc::console::open(m);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (console) console->prepare_child(streams, attr, true);
    pid_t pid;
    int r = posix_spawn(&pid, path.c_str(), &streams, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&streams);
    posix_spawnattr_destroy(&attr);
    if (r != 0) {
        host->finish();
        std::fprintf(stderr, "pctext: cannot start %s: %s\n", program.c_str(), std::strerror(r));
        return 1;
    }
    if (console) console->child_started(pid);
    end_of_input.watch(pid, std::filesystem::path(program).filename().string());
    struct sigaction sa {};
    sa.sa_handler = on_sigint;  // no SA_RESTART: the wait below wakes for it
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        if (break_pending) {
            break_pending = 0;
            m.press_break();
        }
    }
    end_of_input.ended();
    if (console) console->child_done();
    host->finish();
    pc::write_end_line(m, STDERR_FILENO);
    return end_of_input.hung_up() ? 1 : exit_code(status);
}
