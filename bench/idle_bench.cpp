// SPDX-License-Identifier: GPL-3.0-or-later
// What a waiting run costs, whole-process: the reader under each host (the
// terminal host on a pseudo-terminal, pctext, pcwindow on an Xvfb of its
// own) brought to a waiting state (the title picture, the main menu, an
// article in view.com, the form), then every thread of every process of the
// run counted over a window: context switches (voluntary and not, from
// /proc/PID/task/TID/status) and CPU ticks (utime + stime), beside `sleep`
// counted the same way in the same run. Under pcwindow the window starts
// once the cursor has stopped blinking (blink_timeout after the last key).
//
//   idle_bench [SECONDS] [HOST...]      (hosts: terminal text window)
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_usage.h"
#include "window/blink.h"
#include "x_display.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

using zm_bench::usage;

// The process and everything below it.
std::vector<pid_t> tree(pid_t root) {
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i) {
        std::error_code ec;
        for (const auto &t : fs::directory_iterator("/proc/" + std::to_string(out[i]) + "/task", ec)) {
            std::ifstream children(t.path() / "children");
            for (long c; children >> c;) out.push_back(pid_t(c));
        }
    }
    return out;
}

usage usage_of(pid_t root) {
    usage u;
    for (pid_t pid : tree(root)) {
        usage one = zm_bench::usage_of(pid);
        u.switches += one.switches;
        u.ticks += one.ticks;
    }
    return u;
}

usage measure(pid_t root, int seconds) {
    usage before = usage_of(root);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    usage after = usage_of(root);
    return {after.switches - before.switches, after.ticks - before.ticks};
}

// `tty`: a terminal's path, opened as the controlling terminal and the
// standard streams; empty for /dev/null.
pid_t spawn(const std::vector<std::string> &args, const fs::path &dir, const std::string &tty,
            const std::string &display = "") {
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("ZEPHRIN_PC=") || v.starts_with("DISPLAY=") || v.starts_with("TERM=")) continue;
        env_s.emplace_back(v);
    }
    env_s.push_back("TERM=xterm-256color");
    if (!display.empty()) env_s.push_back("DISPLAY=" + display);
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = args;
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!tty.empty()) {
        posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR, 0);
        for (int fd = 1; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&fa, 0, fd);
    } else {
        for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
    }
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// A terminal that reads everything and answers nothing.
struct terminal {
    int master = -1, slave = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    terminal() {
        winsize ws{25, 80, 0, 0};
        openpty(&master, &slave, nullptr, nullptr, &ws);
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 200) > 0 && read(master, buf, sizeof buf) <= 0) return;
            }
        });
    }
    ~terminal() {
        stop = true;
        reader.join();
        close(master);
        if (slave >= 0) close(slave);
    }
    void type(const std::string &keys) {
        for (char c : keys) {
            [[maybe_unused]] ssize_t n = write(master, &c, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
};

struct state_case {
    const char *name;
    const char *keys;  // from the title picture
};
constexpr state_case states[] = {{"title picture", ""}, {"main menu", " "}, {"article in view.com", " a"}, {"the form", " e"}};

void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void report(const char *host, const char *state, usage u, int seconds) {
    std::printf("| %s | %s | %ld wake-ups, %ld CPU ticks in %d s |\n", host, state, u.switches, u.ticks, seconds);
    std::fflush(stdout);
}

unsigned long keysym_for(char c) { return c == ' ' ? XK_space : (unsigned long)(XK_a + (c - 'a')); }

}  // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<std::string> hosts;
    for (int i = 2; i < argc; ++i) hosts.push_back(argv[i]);
    if (hosts.empty()) hosts = {"terminal", "text", "window"};
    fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    fs::path issue = ZM_ISSUE_DIR;
    const int settle = 2;

    std::printf("| host | state | over the window |\n|---|---|---|\n");
    {
        pid_t ref = spawn({"/bin/sleep", "1000"}, issue, "");
        report("`sleep` (the reference)", "asleep", measure(ref, seconds), seconds);
        end(ref);
    }
    for (const auto &host : hosts) {
        for (const auto &s : states) {
            usage u;
            if (host == "window") {
                zm_test::x_display x;
                if (!x.failure().empty()) {
                    std::fprintf(stderr, "idle_bench: no Xvfb: %s\n", x.failure().c_str());
                    break;
                }
                pid_t pid = spawn({(bin / "pcwindow").string(), "--scale", "1", "./reader"}, issue, "", x.name());
                if (!x.wait_window(pid)) {
                    std::fprintf(stderr, "idle_bench: no window\n");
                    end(pid);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::seconds(1));
                for (const char *k = s.keys; *k; ++k) {
                    x.key({}, keysym_for(*k));
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                // The window counted once the blink has stopped.
                std::this_thread::sleep_for(pc::window::blink_timeout + std::chrono::seconds(1));
                u = measure(pid, seconds);
                end(pid);
            } else {
                terminal t;
                std::vector<std::string> args = host == "text" ? std::vector<std::string>{(bin / "pctext").string(), "./reader"}
                                                               : std::vector<std::string>{(issue / "reader").string()};
                pid_t pid = spawn(args, issue, ttyname(t.slave));
                std::this_thread::sleep_for(std::chrono::seconds(1));
                t.type(s.keys);
                std::this_thread::sleep_for(std::chrono::seconds(settle));
                u = measure(pid, seconds);
                end(pid);
            }
            report(host == "terminal" ? "terminal host" : host == "text" ? "pctext" : "pcwindow", s.name, u, seconds);
        }
    }
}
