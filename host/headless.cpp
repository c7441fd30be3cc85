// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless.h"

#include "console_pty.h"
#include "host.h"
#include "platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

// Runs a real program on a PC without a display and lets the caller feed it keys and wait on it.
// start() spawns the child on the console and then a thread that only watches for its end. That
// thread wakes the sleeping waits but leaves the child unreaped, so running() can collect the exit
// code. The waits share one pattern: read a counter, test the state, then sleep on the counter
// until the deadline.
extern char **environ;

namespace pc {

void write_end_line(machine &m, int fd) {
    if (std::string text = m.take_end_line(); !text.empty()) {
        text += "\n";
        [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
    }
}

namespace {

using steady = std::chrono::steady_clock;

// Exit code 3 gives 3 and death by SIGKILL (9) gives 137. Both are non-negative, which matters
// because exit_code_ below 0 means not reaped yet.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// pc is declared before console_, so the machine exists when the console opens on it. A null
// console is reported later, by start().
headless_run::headless_run() : pc(machine::create()), console_(console::open(pc)) {}

// The kill comes before the join, since the watching thread sleeps until the program ends. The
// join must finish before the members go, as that thread uses pid_ and pc.
headless_run::~headless_run() {
    if (pid_ > 0 && exit_code_ < 0) {
        kill(-pid_, SIGKILL);  // the program and every child it started
        int st;
        waitpid(pid_, &st, 0);
    }
    if (end_watch_.joinable()) end_watch_.join();
    close_stdin();
}

bool headless_run::start(const std::filesystem::path &dir, const std::string &program,
                         const std::vector<std::string> &args, bool console) {
    // pid_ stays set after the program ends, so one object runs one program.
    if (pid_ > 0) {
        errno = EBUSY;
        return false;
    }
    if (!console_) {
        errno = ENOTTY;
        return false;
    }
    int in_pipe[2] = {-1, -1};
    if (!console) {
        if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
        in_pipe[0] = platform::above_standard(in_pipe[0], true);
        in_pipe[1] = platform::above_standard(in_pipe[1], true);
        if (in_pipe[0] < 0 || in_pipe[1] < 0) {
            for (int fd : in_pipe)
                if (fd >= 0) close(fd);
            return false;
        }
        stdin_pipe_ = in_pipe[1];
    }

    std::string path = program.find('/') == std::string::npos ? (dir / program).string() : program;
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_s, so that vector must be complete first and
    // must outlive the spawn.
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    // An inherited entry is left out, so the child finds just one, naming this PC.
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ZEPHRIN_PC=")) env_s.emplace_back(*e);
    env_s.push_back("ZEPHRIN_PC=" + pc.name());
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string err = (dir / "stderr.log").string();
    // On the PC's console, in a session (and so a process group) of its own;
    // its standard error goes to a log the tests can read, or stays ours.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    console_->prepare_child(fa, attr, console);
    // File actions run in the order added, so the pipe replaces whatever descriptor 0 was before.
    // The duplicate does not inherit O_CLOEXEC and survives the exec.
    if (!console) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    if (error_log) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    int r = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (r != 0) {
        // posix_spawn returns its error instead of setting errno, and pid_ is unspecified after a
        // failure.
        pid_ = -1;
        errno = r;
        return false;
    }
    console_->child_started(pid_);
    end_watch_ = std::thread([this] { watch_end(); });
    return true;
}

// The end is seen without reaping (running() reaps), and told through the PC's
// waiter event, which wait_idle and wait_exit sleep on.
void headless_run::watch_end() {
    siginfo_t info{};
    // Only an interrupted wait is repeated. If the destructor has already reaped the child, the
    // call fails with ECHILD and the loop ends too.
    while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    pc.wake_all();
}

// A partial write counts as failure, though some bytes may have gone in.
bool headless_run::send_stdin(std::string_view bytes) {
    return stdin_pipe_ >= 0 && write(stdin_pipe_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

void headless_run::close_stdin() {
    if (stdin_pipe_ >= 0) close(stdin_pipe_);
    stdin_pipe_ = -1;
}

// Once the code is stored, waitpid is not called again for this pid, which the system may reuse.
bool headless_run::running() {
    if (pid_ < 0 || exit_code_ >= 0) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exit_code_ = decode_status(st);
        console_->child_done();  // what it wrote last is on the screen before anyone looks
        return false;
    }
    return true;
}

namespace {

// Rounds up, so 0.4 ms left gives 1 and not a zero wait that would spin. A deadline already past
// gives 0.
int ms_until(steady::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
    return int(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace

// The key is offered before the deadline is looked at, so even a limit of 0 tries once.
bool headless_run::type_key(uint16_t word, std::chrono::milliseconds limit) {
    auto deadline = steady::now() + limit;
    for (;;) {
        // Full: the program empties the buffer as it takes keys; woken by
        // that, or by the program's end.
        uint32_t seen = pc.taken_seq();
        if (pc.offer_key(word)) return true;
        if (!running() || steady::now() > deadline) return false;
        pc.wait_taken(seen, ms_until(deadline));
    }
}

headless_run::outcome headless_run::wait_idle(std::chrono::milliseconds limit) {
    auto deadline = steady::now() + limit;
    for (;;) {
        uint32_t seen = pc.wait_seq();
        // Tested before the end, so the answer is idle when both hold.
        if (pc.idle()) return outcome::idle;
        if (!running()) return outcome::ended;
        if (steady::now() > deadline) return outcome::timed_out;
        // Woken when a program starts to wait, and when the program ends.
        pc.wait_for_waiter(seen, ms_until(deadline));
    }
}

// A time-out leaves the program running. The result is also -1 if none was started.
int headless_run::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = steady::now() + limit;
    for (;;) {
        uint32_t seen = pc.wait_seq();
        if (!running()) return exit_code_;
        if (steady::now() > deadline) return -1;
        pc.wait_for_waiter(seen, ms_until(deadline));
    }
}

}  // namespace pc
