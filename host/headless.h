// SPDX-License-Identifier: GPL-3.0-or-later
// The headless host: a PC with no display, made by a test or a script, and a
// real program started on it with the PC named in its environment. The
// program's standard input and output are the PC's console (console_pty.h), as
// every child's are in a person's run: what it writes there lands on the PC's
// screen, and it reads keys typed into the PC.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc.h"

namespace pc {

class console;

class headless_run {
public:
    headless_run();
    ~headless_run();  // kills what is still running
    headless_run(const headless_run &) = delete;
    headless_run &operator=(const headless_run &) = delete;

    machine pc;
    // Where the program's standard error goes: a file `stderr.log` in its
    // directory, or (false) this process's own standard error.
    bool error_log = true;

    // Start `program` in `dir` with `args` (argv[0] is `program` as given).
    // `console=false` gives it a pipe as standard input (see send_stdin).
    // Returns false with errno set when it cannot be started.
    bool start(const std::filesystem::path &dir, const std::string &program,
               const std::vector<std::string> &args = {}, bool console = true);
    bool send_stdin(std::string_view bytes);
    void close_stdin();

    // Type a key word, waiting (up to `limit`) while the keyboard buffer is full.
    bool type_key(uint16_t word, std::chrono::milliseconds limit = std::chrono::seconds(20));

    enum class outcome { idle, ended, timed_out };
    // Until some program on the PC waits for a key with the buffer empty, or
    // the started program ends.
    outcome wait_idle(std::chrono::milliseconds limit);
    // Until the started program ends; its exit code (128 + signal number for a
    // signal), or -1 on time-out.
    int wait_exit(std::chrono::milliseconds limit);
    bool running();
    int exit_code() const { return exit_code_; }
    pid_t pid() const { return pid_; }

private:
    void watch_end();

    pid_t pid_ = -1;
    std::thread end_watch_;  // wakes the waits below the moment the program ends
    int exit_code_ = -1;
    int stdin_pipe_ = -1;
    std::unique_ptr<console> console_;  // before pc goes
};

}  // namespace pc
