// SPDX-License-Identifier: GPL-3.0-or-later
// One run in a real terminal multiplexer: tmux's pane is the terminal, keys
// come from send-keys, the screen from capture-pane. The test waits on the
// pane's output (pipe-pane into a FIFO); the end shows as the cursor put below
// the PC's 25 rows (tmux itself is slow to notice a pane's process is gone).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vterm_terminal.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

class tmux_server {
public:
    // A server of its own each time: one that is still going away keeps its name.
    tmux_server() : socket_("zm-term-" + std::to_string(getpid()) + "-" + std::to_string(++made)) {}
    ~tmux_server() { run({"kill-server"}); }

    // Runs a tmux command; its standard output.
    std::string run(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"tmux", "-L", socket_, "-f", "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        pid_t pid = -1;
        int r = posix_spawnp(&pid, "tmux", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        std::string text;
        if (r == 0) {
            char buf[4096];
            for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
            waitpid(pid, nullptr, 0);
        }
        close(out[0]);
        return text;
    }

    std::string pane() { return run({"capture-pane", "-p", "-t", "t"}); }
    const std::string &socket() const { return socket_; }
    // Until the pane of session "t" shows what `done` wants. tmux offers no
    // event for a pane's change that a test can sleep on without a second
    // channel; capture-pane itself takes a few ms.
    bool wait_pane(const std::function<bool(const std::string &)> &done) {
        for (int i = 0; i < 2000; ++i)
            if (done(pane())) return true;
        return false;
    }

private:
    static inline int made = 0;
    std::string socket_;
};

bool have_tmux() {
    for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (access((std::string(dir) + "/tmux").c_str(), X_OK) == 0) return true;
    return false;
}

TEST(terminal_host_in_tmux, draws_takes_keys_and_leaves_the_last_screen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    struct temp_dir {
        fs::path path = fs::temp_directory_path() / ("zm-tmux-" + std::to_string(getpid()));
        temp_dir() { fs::create_directories(path); }
        ~temp_dir() { fs::remove_all(path); }
    } dir_guard;
    const fs::path &dir = dir_guard.path;
    fs::path fifo = dir / "pane";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open for writing too, so that the FIFO never reads as ended between writers.
    int pane_out = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pane_out, 0);

    std::string probe = (fs::read_symlink("/proc/self/exe").parent_path() / "term_probe").string();
    tmux_server tmux;
    // The shell waits for a line, so the pane's output is piped before the probe starts.
    tmux.run({"new-session", "-d", "-x", "100", "-y", "30", "-s", "t", "read line; exec " + probe + " grid text:10:hello keys:3"});
    tmux.run({"set-option", "-t", "t", "remain-on-exit", "on"});
    tmux.run({"pipe-pane", "-t", "t", "-O", "cat > " + fifo.string()});
    tmux.run({"send-keys", "-t", "t", "Enter"});

    auto pane = [&] { return tmux.run({"capture-pane", "-p", "-t", "t"}); };
    auto wait_pane = [&](const std::function<bool(const std::string &)> &done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            std::string text = pane();
            if (done(text)) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{pane_out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) > 0) {
                char buf[65536];
                [[maybe_unused]] ssize_t n = read(pane_out, buf, sizeof buf);
            }
        }
    };
    ASSERT_TRUE(wait_pane([](const std::string &s) { return s.find("hello") != std::string::npos; })) << pane();
    std::string first = pane();
    EXPECT_EQ(first.substr(0, first.find('\n')).find("\u263a\u263b\u2665"), 1u) << first;

    for (const char *key : {"a", "Up", "C-c"}) tmux.run({"send-keys", "-t", "t", key});
    // Below the 25 rows: the probe's last words (tmux may add its own below them).
    auto cursor_row = [&] { return std::atoi(tmux.run({"display-message", "-p", "-t", "t", "#{cursor_y}"}).c_str()); };
    ASSERT_TRUE(wait_pane([&](const std::string &s) {
        return s.find("keys: 1e61 4800 2e03") != std::string::npos && cursor_row() >= 25;
    })) << pane() << cursor_row();
    std::string last = pane();
    EXPECT_NE(last.find("hello"), std::string::npos) << "the last screen stays";
    // No question that tmux takes for a title (it shows an APC's text there).
    std::string title = tmux.run({"display-message", "-p", "-t", "t", "#{pane_title}"});
    EXPECT_EQ(title.find("Gi="), std::string::npos) << title;
    close(pane_out);
}

// Ctrl+Z under a real shell's job control: the run stops at once and leaves
// the pane's alternate screen, the shell's screen is back as it was, and fg
// brings the run's screen back once; the keys still arrive. At the end the
// last screen stands once in the history, below the shell's lines.
TEST(terminal_host_in_tmux, ctrl_z_stops_under_a_shell_and_fg_draws_once) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    std::string probe = (fs::read_symlink("/proc/self/exe").parent_path() / "term_probe").string();
    tmux_server tmux;
    tmux.run({"new-session", "-d", "-x", "100", "-y", "30", "-s", "t", "env PS1='$ ' bash --norc --noprofile -i"});
    auto pane = [&] { return tmux.pane(); };
    auto wait_pane = [&](const std::function<bool(const std::string &)> &done) { return tmux.wait_pane(done); };
    tmux.run({"send-keys", "-t", "t", "-l", probe + " text:0:hello keys:1"});
    tmux.run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(wait_pane([](const std::string &s) { return s.rfind("hello", 0) == 0; })) << pane();
    tmux.run({"send-keys", "-t", "t", "C-z"});
    ASSERT_TRUE(wait_pane([](const std::string &s) { return s.find("Stopped") != std::string::npos; })) << pane();
    std::string stopped = pane();
    EXPECT_EQ(stopped.find("\nhello"), std::string::npos) << "the shell's screen while stopped\n" << stopped;
    // Keys typed while stopped are the shell's; the one typed right behind fg is the probe's.
    tmux.run({"send-keys", "-t", "t", "-l", ": shell words"});
    tmux.run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(wait_pane([](const std::string &s) { return s.find(": shell words\n$") != std::string::npos; }))
        << pane();
    tmux.run({"send-keys", "-t", "t", "-l", "fg"});
    tmux.run({"send-keys", "-t", "t", "Enter"});
    tmux.run({"send-keys", "-t", "t", "a"});
    // The probe ends after that key: its last screen below the shell's lines.
    ASSERT_TRUE(wait_pane([](const std::string &s) { return s.find("\nhello") != std::string::npos && s.find("keys: 1e61") != std::string::npos; })) << pane();
    std::string history = "\n" + tmux.run({"capture-pane", "-p", "-S", "-", "-t", "t"});
    size_t copies = 0;
    for (size_t at = 0; (at = history.find("\nhello", at)) != std::string::npos; ++at) ++copies;
    EXPECT_EQ(copies, 1u) << "the last screen once, no other copy\n" << history;
    EXPECT_LT(history.find(": shell words"), history.find("\nhello")) << history;
}

// tmux pulls lines of its history back when a pane grows taller: on the
// alternate screen the run is redrawn at the top, and at the end the shell's
// lines are all still there, once each, and the last screen once below them.
TEST(terminal_host_in_tmux, a_pane_that_grows_keeps_the_shell_lines_it_pulls_back) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    std::string probe = (fs::read_symlink("/proc/self/exe").parent_path() / "term_probe").string();
    tmux_server tmux;
    // Wide enough that the command line stays on one line whatever the build's path.
    tmux.run({"new-session", "-d", "-x", "200", "-y", "30", "-s", "t", "env PS1='$ ' bash --norc --noprofile -i"});
    tmux.run({"send-keys", "-t", "t", "-l", "echo first; echo second; " + probe + " text:0:mine cursor:24:0 keys:1"});
    tmux.run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(tmux.wait_pane([](const std::string &s) { return s.rfind("mine", 0) == 0; })) << tmux.pane();
    tmux.run({"resize-window", "-t", "t", "-y", "33"});
    ASSERT_TRUE(tmux.wait_pane([](const std::string &s) {
        return s.rfind("mine", 0) == 0 && std::count(s.begin(), s.end(), '\n') >= 33;
    })) << tmux.pane();
    tmux.run({"resize-window", "-t", "t", "-y", "27"});
    ASSERT_TRUE(tmux.wait_pane([](const std::string &s) { return s.rfind("mine", 0) == 0; })) << tmux.pane();
    tmux.run({"send-keys", "-t", "t", "q"});
    ASSERT_TRUE(tmux.wait_pane([](const std::string &s) { return s.find("\nmine") != std::string::npos && s.find("keys: 1071") != std::string::npos; })) << tmux.pane();
    std::string history = tmux.run({"capture-pane", "-p", "-S", "-", "-t", "t"});
    for (const char *line : {"\nfirst\n", "\nsecond\n", "\nmine"}) {
        size_t at = history.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << history;
        EXPECT_EQ(history.find(line, at + 1), std::string::npos) << line << " once\n" << history;
    }
    EXPECT_LT(history.find("\nsecond\n"), history.find("\nmine")) << history;
}

// Colours through tmux: 24-bit where tmux says its client's terminal has
// RGB, else the 256-colour cube. A client is attached on a terminal of the
// test's own; the pane's contents come back with their SGR (capture-pane -e).
TEST(terminal_host_in_tmux, colours_are_24_bit_where_the_client_has_rgb) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    std::string probe = (fs::read_symlink("/proc/self/exe").parent_path() / "term_probe").string();
    for (bool rgb : {true, false}) {
        tmux_server tmux;
        tmux.run({"new-session", "-d", "-x", "100", "-y", "30", "-s", "t", "env PS1='$ ' bash --norc --noprofile -i"});
        tmux.run({"set", "-s", "terminal-features", rgb ? "*:RGB" : "*:256"});
        zm_term_test::vterm_terminal client({.env = {{"TERM", "xterm-256color"}}});
        client.start("/usr/bin/tmux", {"-L", tmux.socket(), "-f", "/dev/null", "attach", "-t", "t"});
        auto pump = [&] { client.wait_for([] { return false; }, std::chrono::milliseconds(2)); };
        ASSERT_TRUE(tmux.wait_pane([&](const std::string &) {
            pump();
            return tmux.run({"list-clients"}).find("t") != std::string::npos;
        }));
        tmux.run({"send-keys", "-t", "t", "-l", probe + " grid wait"});
        tmux.run({"send-keys", "-t", "t", "Enter"});
        std::string shown;
        ASSERT_TRUE(tmux.wait_pane([&](const std::string &) {
            pump();
            shown = tmux.run({"capture-pane", "-p", "-e", "-t", "t"});
            return shown.find("0123456789") != std::string::npos && shown.find("\n", shown.find("\xe2\x94\x94")) != std::string::npos && shown.find("[5m") != std::string::npos;
        })) << shown;
        // Attribute 0x1E: yellow (FFFF55) on blue (0000AA).
        if (rgb) {
            EXPECT_NE(shown.find("38;2;255;255;85"), std::string::npos) << shown;
        } else {
            EXPECT_EQ(shown.find("38;2;"), std::string::npos) << shown;
            EXPECT_NE(shown.find("38;5;"), std::string::npos) << shown;
        }
        tmux.run({"send-keys", "-t", "t", "x"});
    }
}

}  // namespace
