// SPDX-License-Identifier: GPL-3.0-or-later
// A command run as from a script with no terminal at all: a session of its
// own, standard input a file of the given bytes (or /dev/null), standard
// output and error caught, an environment of the test's choosing; ended by
// SIGKILL if it outlives the limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Runs one command to its end and hands back its exit code and captured output. run builds the
// environment and arguments, redirects the three standard streams to files in a scratch directory,
// waits with a time limit, then reads the files and deletes the directory. Using files instead of
// pipes means a command with much output cannot block on a reader.
extern char **environ;

namespace zm_command_test {

namespace fs = std::filesystem;

struct run_options {
    fs::path dir = fs::temp_directory_path();
    // An empty string is not the same as none: it gives an empty regular file.
    std::optional<std::string> input;                    // none: /dev/null
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
    std::chrono::milliseconds limit = std::chrono::seconds(30);
};

struct run_result {
    int code = -1;  // exit code, 128 + signal, -1 when it had to be killed
    std::string out, err;
};

inline std::string read_all(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline fs::path make_temp_dir(const char *what) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("zm-") + what + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The command must name its program first, by path, since posix_spawn does not search PATH. A
// failed start also leaves the code at -1.
inline run_result run(const std::vector<std::string> &command, const run_options &o = {}) {
    fs::path scratch = make_temp_dir("run");
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string_view v(*e);
        size_t eq = v.find('=');
        if (eq != std::string_view::npos) env[std::string(v.substr(0, eq))] = std::string(v.substr(eq + 1));
    }
    env.erase("ZEPHRIN_PC");
    // Applied after the inherited variables, so the caller's settings win.
    for (const auto &[k, v] : o.env) {
        if (v) env[k] = *v;
        else env.erase(k);
    }
    std::vector<std::string> env_s;
    for (const auto &[k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char *> envp, argv;
    // Pointers are taken only once env_s is complete, because growing the vector could move the
    // strings.
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = command;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string in = "/dev/null";
    if (o.input) {
        in = (scratch / "in").string();
        std::ofstream(in, std::ios::binary) << *o.input;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, o.dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    run_result r;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) == 0) {
        // A process descriptor becomes readable when the process ends, which lets poll wait with a
        // timeout where waitpid has none.
        int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        pollfd p{pidfd, POLLIN, 0};
        bool ended = pidfd >= 0 && poll(&p, 1, int(o.limit.count())) == 1;
        if (pidfd >= 0) close(pidfd);
        // The new session makes the child leader of a process group with its own id, so the
        // negative id also kills descendants still in that group.
        if (!ended) kill(-pid, SIGKILL);
        int st = 0;
        // Needed after a kill as well, or the child would stay behind as a zombie.
        waitpid(pid, &st, 0);
        if (ended) r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    r.out = read_all(scratch / "out");
    r.err = read_all(scratch / "err");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return r;
}

}  // namespace zm_command_test
