// SPDX-License-Identifier: GPL-3.0-or-later
// Test support: a PC of the test's own with a real program running on it in a
// temporary directory, its standard input and output a pseudo-terminal (so the
// program sees a console, as a person's run would), keys typed into the PC's
// keyboard buffer and every cell, colour and pixel readable.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "headless.h"
#include "pc.h"

namespace zm_test {

// Where the project's built programs are (beside the test binary).
std::filesystem::path program_dir();

// Processes (not zombies) whose working directory is `dir` or under it:
// what is left of a run.
std::vector<pid_t> processes_in(const std::filesystem::path &dir);
// Until none is left (true), or `limit` passed: killed processes end a
// moment after the kill, with nothing of theirs to wait on but a look.
bool no_processes_in(const std::filesystem::path &dir, std::chrono::seconds limit = std::chrono::seconds(60));

// Starts the program `path` in `dir` as a person's shell would with no
// terminal at all: a session of its own, standard input /dev/null, standard
// output and error into dir/out.txt and dir/err.txt, the environment without
// ZEPHRIN_PC (plus `extra_env` when given). Its process id, or -1.
pid_t start_without_terminal(const std::filesystem::path &path, const std::filesystem::path &dir,
                             const std::string &extra_env = "");

class pc_run {
public:
    pc_run();
    ~pc_run();
    pc_run(const pc_run &) = delete;
    pc_run &operator=(const pc_run &) = delete;

private:
    pc::headless_run run_;

public:
    pc::machine &pc;
    const std::filesystem::path dir;  // the program's working directory

    // Put a built program into the directory under `as` (a symbolic link).
    void install(std::string_view program, std::string_view as);
    // The stub program under each name, e.g. {"menu.com", "view.com"}.
    void install_stubs(const std::vector<std::string> &names);
    // Tell the stub named `name` what to do, in order (see tests/stub).
    void stub_script(std::string_view name, std::string_view actions);
    void write_file(std::string_view name, std::string_view bytes);
    std::string read_file(std::string_view name) const;
    bool file_exists(std::string_view name) const;
    // The stub log: one line per stub run and per key a stub took.
    std::vector<std::string> log() const;

    // Start `program` (a name in dir, or an absolute path) with `args`, with
    // the PC named in its environment. `console=false` gives it a pipe as
    // standard input instead of the terminal (feed it with `send_stdin`).
    void start(std::string_view program, const std::vector<std::string> &args = {}, bool console = true);
    void send_stdin(std::string_view bytes);
    void close_stdin() { run_.close_stdin(); }

    // Type characters (each through the keyboard's key word) and keys by
    // name; waits for room when the 64-key buffer is full.
    void type(std::string_view text);
    void key(std::string_view name);
    void key_word(uint16_t word);
    void ctrl_break() { pc.press_break(); }

    // Waits until some program on the PC is blocked for a key with the
    // buffer empty (true), or the started program ended (false). Fails the
    // test after `limit`.
    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the end and returns the exit code (128 + signal for a signal).
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool running() { return run_.running(); }
    // Sends `sig` to the started program.
    void signal(int sig);

    // Screen access, rows and columns from 0.
    pc::cell at(int row, int col) const { return pc.read_cell(row, col); }
    std::string row_text(int row) const;          // 80 bytes of code page 437
    std::string row_trimmed(int row) const;       // without trailing blanks
    std::string screen_text() const;              // trimmed rows joined by '\n'
    std::pair<int, int> cursor() const;

};

}  // namespace zm_test
