// SPDX-License-Identifier: GPL-3.0-or-later
// The programs of the issue in a real terminal (libvterm) with their standard
// streams redirected, and a display program that tries to take the terminal
// over: the person's terminal is written only by the host, whatever standard
// output is and whatever a child writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vterm_terminal.h"

namespace {

namespace fs = std::filesystem;
using zm_term_test::terminal_options;
using zm_term_test::count;
using zm_term_test::vterm_terminal;

// A copy of the built issue in a directory of the test's own.
struct issue_copy {
    fs::path dir;
    issue_copy() {
        std::string tmpl = (fs::temp_directory_path() / "zm-person-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir = tmpl;
        for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR)) fs::copy(e.path(), dir / e.path().filename());
    }
    ~issue_copy() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string read(const std::string &name) const {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void write(const std::string &name, std::string_view bytes, fs::perms perms = fs::perms(0644)) const {
        fs::remove(dir / name);
        std::ofstream(dir / name, std::ios::binary) << bytes;
        fs::permissions(dir / name, perms);
    }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    // A terminal for a program run here with its output (and input, when a
    // file is named) redirected.
    terminal_options redirected(const std::string &input = "") const {
        terminal_options o;
        o.dir = dir.string();
        if (!input.empty()) o.stdin_path = path(input);
        o.stdout_path = path("out.txt");
        return o;
    }
};

bool shows(const vterm_terminal &t, std::string_view text) { return t.screen_text().find(text) != std::string::npos; }

// The first cell of `word` on the terminal is drawn in this colour.
void expect_colour(const vterm_terminal &t, std::string_view word, uint8_t r, uint8_t g, uint8_t b) {
    for (int row = 0; row < 30; ++row)
        for (int col = 0; col + int(word.size()) <= 100; ++col) {
            bool here = true;
            for (size_t i = 0; here && i < word.size(); ++i) here = t.cell(row, col + int(i)).text == word.substr(i, 1);
            if (!here) continue;
            VTermColor fg = t.cell(row, col).fg;
            ASSERT_TRUE(VTERM_COLOR_IS_RGB(&fg)) << word;
            EXPECT_EQ(fg.rgb.red, r) << word;
            EXPECT_EQ(fg.rgb.green, g) << word;
            EXPECT_EQ(fg.rgb.blue, b) << word;
            return;
        }
    ADD_FAILURE() << word << " is not on the terminal";
}

constexpr const char *answers[] = {"Night Harbor", "614-555-0187", "14.4", "24 hours", "Harbormaster", "Theo Marsh",
                                   "614-555-0111", "9 Dock St", "Columbus", "OH", "", "", "y"};

// Every answer is in the file, and the file is whole.
void expect_complete_application(const std::string &app) {
    for (const char *a : answers)
        if (*a && std::string_view(a) != "y") EXPECT_NE(app.find(std::string("[") + a + "]"), std::string::npos) << a;
    ASSERT_GE(app.size(), 2u);
    EXPECT_EQ(app.substr(app.size() - 2), "\r\n");
}

// The farewell screen, a key, and the closing notice at the end.
// The reader started, past its title picture to the main menu.
void to_the_main_menu(vterm_terminal &t, const issue_copy &issue) {
    t.start(issue.path("reader"), {});
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\xe2\x96") != std::string::npos; })) << t.stderr_text();
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your choice [A-I, Q]:"); })) << t.screen_text();
}

void quit(vterm_terminal &t) {
    t.type("q");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Quit?"); })) << t.screen_text();
    t.type("y");
    ASSERT_TRUE(t.wait_for([&] { return !shows(t, "Quit?"); })) << t.screen_text();
    t.type(" ");
    EXPECT_EQ(t.wait_exit(), 0) << t.stderr_text();
    EXPECT_TRUE(shows(t, "Zephrin Monthly provided as freeware")) << t.screen_text();
}

TEST(redirected_output, the_reader_shows_on_the_terminal_and_writes_nothing_to_the_file) {
    issue_copy issue;
    vterm_terminal t(issue.redirected());
    t.start(issue.path("reader"), {});
    // The title picture (block symbols here: the terminal claims no graphics).
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\xe2\x96") != std::string::npos; })) << t.stderr_text();
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your choice [A-I, Q]:"); })) << t.screen_text();
    quit(t);
    EXPECT_EQ(issue.read("out.txt"), "");
}

TEST(redirected_output, the_form_asks_on_the_terminal_and_writes_its_whole_file) {
    issue_copy issue;
    vterm_terminal t(issue.redirected());
    t.start(issue.path("quor.exe"), {});
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "BBS Name:"); })) << t.screen_text() << t.stderr_text();
    // Answer by answer, each once the one before is on the screen.
    for (const char *a : answers) {
        t.type(a);
        t.type("\r");
        ASSERT_TRUE(t.wait_for([&] { return shows(t, a); })) << t.screen_text();
    }
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Press any key to continue"); })) << t.screen_text();
    t.type(" ");
    EXPECT_EQ(t.wait_exit(), 0) << t.stderr_text();
    expect_complete_application(issue.read("QUORVEL.APP"));
    EXPECT_EQ(issue.read("out.txt"), "");
}

TEST(redirected_output, the_form_reads_redirected_answers_and_shows_them_on_the_terminal) {
    issue_copy issue;
    std::string lines;
    for (const char *a : answers) lines += std::string(a) + "\n";
    issue.write("answers.txt", lines);
    vterm_terminal t(issue.redirected("answers.txt"));
    t.start(issue.path("quor.exe"), {});
    EXPECT_EQ(t.wait_exit(), 0) << t.stderr_text();
    expect_complete_application(issue.read("QUORVEL.APP"));
    EXPECT_EQ(issue.read("out.txt"), "");
    EXPECT_TRUE(t.wait_for([&] { return shows(t, "Writing to file"); })) << t.screen_text();
}

// A display program replaced by a script that tries every way to take the
// person's terminal over: it all lands on the PC's console, its text on the
// PC's screen in its colours, and the terminal is as it was.
TEST(console, a_child_cannot_reach_the_terminal) {
    issue_copy issue;
    issue.write("fool.exe",
                "#!/bin/sh\n"
                "printf '\\033[2J'\n"
                "printf '\\033]0;zm-owned-title\\007'\n"             // window title
                "printf '\\033]52;c;em0tb3duZWQ=\\007'\n"            // clipboard write
                "printf '\\033Pzm-owned-dcs\\033\\\\'\n"             // DCS
                "printf '\\033[?1049h\\033[?1000h\\033[?1006h'\n"    // alternate screen, mouse
                "printf '\\033[?2004h\\033[>1u'\n"                   // bracketed paste, kitty keyboard
                "stty -echo 2>/dev/null\n"
                "printf '\\033[1;31mOWNED? no: \\033[0;32mjust text\\033[0m '\n"
                "read line\n"
                "exec 0</dev/tty; stty raw 2>/dev/null\n",
                fs::perms(0755));
    vterm_terminal t({.dir = issue.dir.string()});
    ASSERT_NO_FATAL_FAILURE(to_the_main_menu(t, issue));
    t.type("i");
    // The script's text is on the PC's screen, drawn by the host; then the
    // reader shows its main menu again.
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "OWNED? no: just text"); })) << t.screen_text();
    expect_colour(t, "OWNED", 0xFF, 0x55, 0x55);  // bright red, as SGR 1;31 gives on a PC
    expect_colour(t, "just", 0x00, 0xAA, 0x00);   // green
    t.type("\r");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your choice [A-I, Q]:"); })) << t.screen_text();
    quit(t);

    for (const char *leak : {"zm-owned", "\x1b]52", "\x1b[?1000h", "\x1b[?1006h", "\x1b[>1u"})
        EXPECT_EQ(t.raw().find(leak), std::string::npos) << "reached the terminal: " << leak;
    EXPECT_FALSE(t.title_set());
    EXPECT_NE(t.dec_mode(1000), 'h');
    const termios after = t.term_settings();
    EXPECT_EQ(after.c_lflag, t.settings_at_start().c_lflag);
    EXPECT_EQ(after.c_iflag, t.settings_at_start().c_iflag);
    EXPECT_EQ(after.c_oflag, t.settings_at_start().c_oflag);
}

// Ctrl+Z under a real job control shell as the reader starts a display
// program (the guest book, a shell script reading a line from its standard
// input) or once that waits for its line. The child runs on the PC's console
// in a session of its own: the stop leaves it alone, and after fg the keys go
// to the PC and from there to the child, whatever was typed at the shell.
struct child_stop {
    const char *name;
    bool with_the_choice;  // Ctrl+Z in the same write as the menu's key, else once the child asks
};

std::string visible(std::string_view raw) {
    std::string s;
    for (char c : raw) s += c == '\e' ? std::string("\\e") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return s;
}

class stopped_with_a_child : public testing::TestWithParam<child_stop> {};

TEST_P(stopped_with_a_child, goes_on_after_fg_with_the_keys_for_the_pc) {
    issue_copy issue;
    issue.write("fool.exe", issue.read("guest.exe"), fs::perms(0755));
    vterm_terminal t({.rows = 40, .cols = 100, .dir = issue.dir.string(), .job_control = true});
    ASSERT_NO_FATAL_FAILURE(to_the_main_menu(t, issue));
    const size_t scrollback = t.scrollback().size();
    size_t mark = t.raw().size();
    if (!GetParam().with_the_choice) {
        t.type("i");
        ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your name or handle:"); })) << t.screen_text();
        mark = t.raw().size();
    }
    auto since = [&] { return t.raw().substr(mark); };
    auto prompts = [&] { return count(since(), zm_term_test::shell_prompt); };
    // Stopped and continued three times: the signals of each stop and fg
    // reach whichever thread of the reader the kernel picks.
    constexpr size_t rounds = 3;
    for (size_t round = 0; round < rounds; ++round) {
        t.type(round == 0 && GetParam().with_the_choice ? "i\x1a" : "\x1a");
        ASSERT_TRUE(t.wait_for([&] { return count(since(), "Stopped") == round + 1 && prompts() == 2 * round + 1; }))
            << round << t.screen_text();
        t.type(": shell words\r");
        ASSERT_TRUE(t.wait_for([&] { return prompts() == 2 * round + 2; })) << round << t.screen_text();
        t.type(round + 1 < rounds ? "fg\r" : "fg\rPat\r");
        ASSERT_TRUE(t.wait_for([&] { return count(since(), "\e[?7l") == round + 1; })) << round << t.screen_text();
    }
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Thanks, Pat!"); })) << t.screen_text() << visible(since());
    std::string out = since();
    EXPECT_EQ(count(out, "\e[?7h"), rounds) << "given back once a stop";
    EXPECT_EQ(count(out, "\e[?7l"), rounds) << "taken back once a stop";
    EXPECT_EQ(out.find("command not found"), std::string::npos) << "no key of the PC's reached the shell";
    EXPECT_EQ(t.scrollback().size(), scrollback) << "nothing pushed into the scrollback";
    EXPECT_FALSE(shows(t, "shell words")) << t.screen_text();
    t.type("\r");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your choice [A-I, Q]:"); })) << t.screen_text();
    quit(t);
}

INSTANTIATE_TEST_SUITE_P(console, stopped_with_a_child,
                         testing::Values(child_stop{"as_it_starts", true}, child_stop{"while_it_reads", false}),
                         [](const testing::TestParamInfo<child_stop> &i) { return std::string(i.param.name); });

// Linux programs of every kind as a display program (key I): each gets its
// keys whatever it waits in, each can be stopped from the keyboard, and
// nothing of it outlives its end or the reader's, or writes on the next
// screen (the grandchild that writes does so from the hang-up on).
bool process_alive(const issue_copy &issue, const std::string &pid_file) {
    std::string text = issue.read(pid_file);
    if (text.empty()) return true;  // not written yet
    pid_t pid = pid_t(std::stol(text));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t paren = line.rfind(')');
    return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] != 'Z';
}

struct console_child {
    const char *name;
    const char *script;    // fool.exe
    const char *shown;     // on the terminal once it runs
    const char *keys;      // typed then ("" for none)
    const char *answer;    // on the terminal after the keys ("" for none)
    int reader_signal;     // sent to the reader after the answer (0: Enter, then the menu)
    const char *gone;      // pid files of processes that must end ("" none)
};

class console_children : public testing::TestWithParam<console_child> {};

TEST_P(console_children, get_their_keys_and_end_with_their_run) {
    const console_child &c = GetParam();
    issue_copy issue;
    issue.write("fool.exe", c.script, fs::perms(0755));
    vterm_terminal t({.dir = issue.dir.string()});
    ASSERT_NO_FATAL_FAILURE(to_the_main_menu(t, issue));
    t.type("i");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, c.shown); })) << t.screen_text();
    if (*c.keys) t.type(c.keys);
    if (*c.answer) ASSERT_TRUE(t.wait_for([&] { return shows(t, c.answer); })) << t.screen_text();
    if (c.reader_signal == SIGINT) {
        t.signal(SIGINT);  // as Ctrl-Break
    } else if (c.reader_signal != 0) {
        t.signal(c.reader_signal);
        EXPECT_GE(t.wait_exit(), 0);
    } else if (std::string_view(c.keys).find('\x03') == std::string_view::npos) {
        t.type("\r");
    }
    if (c.reader_signal == 0)
        ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your choice [A-I, Q]:"); })) << t.screen_text();
    // Waited for here, not by the terminal: the reader may have ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::istringstream files(c.gone);
    for (std::string file; files >> file;) {
        while (process_alive(issue, file) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(process_alive(issue, file)) << file << " still runs";
    }
    if (c.reader_signal != 0) return;
    EXPECT_FALSE(shows(t, "LATE")) << t.screen_text();
    quit(t);
}

// Scripts that wait for the test's signal in a loop of short sleeps, every
// process of them ignoring the hang-up (and INT and TERM).
constexpr const char *stubborn =
    "#!/bin/sh\n"
    "trap '' HUP INT TERM\n"
    "(trap '' HUP INT TERM; while :; do sleep 1; done) &\n"
    "echo $! > grandchild.pid; echo $$ > child.pid\n"
    "printf 'stubborn '\n"
    "while :; do sleep 1; done\n";

INSTANTIATE_TEST_SUITE_P(
    console, console_children,
    testing::Values(
        console_child{"epoll_reader",
                      "#!/usr/bin/env python3\n"
                      "import os, select\n"
                      "print('epoll?', end=' ', flush=True)\n"
                      "e = select.epoll(); e.register(0, select.EPOLLIN); e.poll()\n"
                      "print('epoll got', os.read(0, 100).decode().strip(), flush=True)\n"
                      "os.read(0, 100)\n",
                      "epoll?", "abc\r", "epoll got abc", 0, ""},
        console_child{"non_blocking_reader",
                      "#!/usr/bin/env python3\n"
                      "import os, time\n"
                      "print('polling?', end=' ', flush=True)\n"
                      "os.set_blocking(0, False)\n"
                      "def line():\n"
                      "    while True:\n"
                      "        try: return os.read(0, 100)\n"
                      "        except BlockingIOError: time.sleep(0.01)\n"
                      "print('polled', line().decode().strip(), flush=True)\n"
                      "line()\n",
                      "polling?", "xyz\r", "polled xyz", 0, ""},
        console_child{"dev_tty_reader", "#!/bin/sh\nprintf 'tty? '\nread l < /dev/tty\necho \"tty got $l\"\nread x\n",
                      "tty?", "qwe\r", "tty got qwe", 0, ""},
        console_child{"yes_stopped_by_ctrl_c", "#!/bin/sh\nexec yes\n", "y\ny\ny", "\x03", "", 0, ""},
        console_child{"sighup_ignoring_grandchild_at_a_normal_end",
                      "#!/bin/sh\n"
                      "(trap '' HUP INT TERM; while :; do sleep 1; done) &\n"
                      "echo $! > grandchild.pid\n"
                      "printf 'left one behind '\nread x\n",
                      "left one behind", "", "", 0, "grandchild.pid"},
        console_child{"grandchild_writing_after_the_end",
                      "#!/bin/sh\n"
                      "(trap 'while :; do printf LATE; sleep 0.01; done' HUP; while :; do sleep 0.01; done) &\n"
                      "echo $! > grandchild.pid\n"
                      "printf 'writer left '\nread x\n",
                      "writer left", "", "", 0, "grandchild.pid"},
        console_child{"text_in_utf8_and_code_page_437",
                      "#!/bin/sh\nprintf 'caf\\303\\251 \\342\\225\\220\\342\\225\\227 \\333\\262\\260|'\nread x\n",
                      "caf\xc3\xa9 \xe2\x95\x90\xe2\x95\x97 \xe2\x96\x88\xe2\x96\x93\xe2\x96\x91|", "", "", 0, ""},
        console_child{"sleep_ended_by_ctrl_break", "#!/bin/sh\necho $$ > child.pid\nprintf 'asleep '\nexec sleep 1000\n",
                      "asleep", "", "", SIGINT, "child.pid"},
        console_child{"stubborn_child_reader_terminated", stubborn, "stubborn", "", "", SIGTERM,
                      "child.pid grandchild.pid"},
        console_child{"stubborn_child_reader_hung_up", stubborn, "stubborn", "", "", SIGHUP,
                      "child.pid grandchild.pid"},
        console_child{"stubborn_child_reader_killed", stubborn, "stubborn", "", "", SIGKILL,
                      "child.pid grandchild.pid"}),
    [](const testing::TestParamInfo<console_child> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The processes in session `sid` or descended from one of `pids`, ended
// ones (zombies) aside: "pid state (name)" each; their ids go into `pids`.
std::vector<std::string> run_processes(pid_t sid, std::vector<pid_t> &pids) {
    std::vector<std::string> found;
    std::map<long, long> parent;
    std::map<long, std::string> shown;
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            std::ifstream f(e.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } catch (const std::exception &) {
            continue;  // gone meanwhile
        }
        size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream rest(stat.substr(end + 2));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0;
        rest >> state >> ppid >> pgrp >> session;
        if (state == "Z") continue;
        long pid = std::atol(name.c_str());
        parent[pid] = ppid;
        shown[pid] = name + " " + state + " " + stat.substr(0, end + 1);
        if (session == sid) pids.push_back(pid_t(pid));
    }
    for (bool more = true; more;) {  // descendants, in other sessions too (the PC's console children)
        more = false;
        for (auto [pid, ppid] : parent)
            if (std::find(pids.begin(), pids.end(), ppid) != pids.end() && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
                pids.push_back(pid_t(pid));
                more = true;
            }
    }
    for (pid_t p : pids)
        if (shown.count(p)) found.push_back(shown[p]);
    return found;
}

struct hang_up_case {
    const char *name;
    bool stopped;  // by Ctrl+Z before the terminal closes
    // As terminal emulators close: the shell is sent SIGHUP first (and hangs
    // up its jobs) while the terminal is still there, or the terminal goes at once.
    bool shell_first;
    bool in_the_form = false;  // the reader runs the form (a child on the PC's console)
};

class terminal_closed : public testing::TestWithParam<hang_up_case> {};

// The terminal closes under a job control shell (the shell hung up and
// gone), with the reader at the main menu or stopped by Ctrl+Z: the run ends,
// and no process of it is left, stopped or running.
TEST_P(terminal_closed, ends_the_run_and_leaves_no_process_behind) {
    issue_copy issue;
    vterm_terminal t({.rows = 40, .cols = 100, .dir = issue.dir.string(), .job_control = true});
    t.start(issue.path("reader"), {});
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\xe2\x96") != std::string::npos; })) << t.stderr_text();
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return shows(t, "Your choice [A-I, Q]:"); })) << t.screen_text();
    if (GetParam().in_the_form) {
        t.type("e");
        ASSERT_TRUE(t.wait_for([&] { return shows(t, "BBS Name:"); })) << t.screen_text();
    }
    if (GetParam().stopped) {
        t.type("\x1a");
        ASSERT_TRUE(t.wait_for([&] { return t.stopped() && shows(t, "Stopped"); })) << t.screen_text();
    }
    pid_t sid = getsid(t.pid());
    ASSERT_GT(sid, 0);
    std::vector<pid_t> run;
    std::vector<std::string> before = run_processes(sid, run);
    ASSERT_GE(before.size(), 2u) << "the shell and the reader at least";
    if (GetParam().shell_first) kill(sid, SIGHUP);  // the shell leads the session
    t.hang_up();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto still_there = [&] {
        std::vector<pid_t> now = run;
        return run_processes(sid, now);
    };
    std::vector<std::string> left = still_there();
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling for the state: nothing to sleep on
        left = still_there();
    }
    std::string all;
    for (const auto &p : left) all += p + "\n";
    EXPECT_TRUE(left.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(person, terminal_closed,
                         testing::Values(hang_up_case{"at_the_main_menu", false, false},
                                         hang_up_case{"stopped_by_ctrl_z", true, false},
                                         hang_up_case{"at_the_main_menu_shell_first", false, true},
                                         hang_up_case{"stopped_by_ctrl_z_shell_first", true, true},
                                         hang_up_case{"in_the_form", false, false, true},
                                         hang_up_case{"in_the_form_stopped_shell_first", true, true, true}),
                         [](const testing::TestParamInfo<hang_up_case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

using zm_term_test::same_screen;

// The reader for an ANSI-BBS caller whose terminal wraps at once after the
// 80th column and knows no ?7l: the title, the main menu and the form show
// as on a terminal that keeps to the last column (all but the last cell).
TEST(ansi_bbs_caller, a_terminal_that_wraps_at_once_shows_the_title_the_menu_and_the_form) {
    issue_copy one, other;
    auto bbs = [](const issue_copy &issue, bool wraps) {
        terminal_options o;
        o.rows = 25;
        o.cols = 80;
        o.env = {{"TERM", "ansi"}};
        o.cp437 = true;
        o.wraps_at_once = wraps;
        o.dir = issue.dir.string();
        return o;
    };
    vterm_terminal wrapping(bbs(one, true)), keeping(bbs(other, false));
    wrapping.start(one.path("reader"), {});
    keeping.start(other.path("reader"), {});
    auto alike = [&](std::string_view shown) {
        return wrapping.wait_for([&] {
            keeping.wait_for([] { return false; }, std::chrono::milliseconds(5));
            return shows(keeping, shown) && same_screen(wrapping, keeping, true);
        });
    };
    ASSERT_TRUE(alike("\u2580")) << "the title\n" << same_screen(wrapping, keeping, true).message();
    for (auto [key, shown] : {std::pair{" ", "Your choice [A-I, Q]:"}, std::pair{"e", "BBS Name:"}}) {
        wrapping.type(key);
        keeping.type(key);
        ASSERT_TRUE(alike(shown)) << shown << "\n" << same_screen(wrapping, keeping, true).message();
    }
    EXPECT_TRUE(wrapping.scrollback().empty()) << "the screen never scrolled";
}

}  // namespace
