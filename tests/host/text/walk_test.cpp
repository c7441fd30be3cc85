// SPDX-License-Identifier: GPL-3.0-or-later
// The sample issue read out by the text host, as a person with a screen
// reader walks through it: the title, the main menu, an article and two of its
// pages, the BBS list, the form with a corrected answer, the quit question and
// the closing notice. The programs run on a real pseudo-terminal, started by
// pctext or by themselves under TERM=dumb; keys go in as the terminal sends
// them, and everything that comes out is compared with the expected transcript.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pc_run.h"
#include "vterm_terminal.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A program on a pseudo-terminal of its own, as its controlling terminal.
class pty_program {
public:
    pty_program(const fs::path &dir, const std::vector<std::string> &args, const std::string &term) {
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        tcgetattr(master_, &initial_);
        std::string slave_name = ttyname(slave);
        close(slave);

        std::vector<std::string> env_s;
        for (char **e = environ; *e; ++e) {
            std::string_view v = *e;
            if (!v.starts_with("ZEPHRIN_PC=") && !v.starts_with("TERM=")) env_s.emplace_back(v);
        }
        env_s.push_back("TERM=" + term);
        std::vector<char *> envp, argv;
        for (auto &e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args_s = args;
        for (auto &a : args_s) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_addopen(&fa, 0, slave_name.c_str(), O_RDWR, 0);  // the controlling terminal
        posix_spawn_file_actions_adddup2(&fa, 0, 1);
        posix_spawn_file_actions_adddup2(&fa, 0, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    ~pty_program() {
        if (pid_ > 0 && status_ < 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void type(std::string_view keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Until `text` has come out after `from`: the position after it, or
    // npos when the program ended or `limit` passed first.
    size_t wait_for(std::string_view text, size_t from, std::chrono::milliseconds limit = 30s) {
        auto deadline = steady::now() + limit;
        for (;;) {
            if (size_t at = out_.find(text, from); at != std::string::npos) return at + text.size();
            if (steady::now() > deadline || !pump(100)) return std::string::npos;
        }
    }
    // Until the program ended and everything it wrote is read; its exit code, or -1.
    int wait_exit(std::chrono::milliseconds limit = 30s) {
        auto deadline = steady::now() + limit;
        while (pump(100))
            if (steady::now() > deadline) return -1;
        int st = 0;
        if (waitpid(pid_, &st, 0) != pid_) return -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    const std::string &output() const { return out_; }
    // Until the host has the terminal in its keys mode (no echo, no line
    // editing) again.
    bool wait_keys_mode(std::chrono::milliseconds limit = 30s) {
        auto deadline = steady::now() + limit;
        while (settings().c_lflag & (ECHO | ICANON))
            if (steady::now() > deadline || !pump(10)) return false;
        return true;
    }
    // The terminal's settings before the start and now (the master reports
    // the slave's).
    const termios &initial_settings() const { return initial_; }
    termios settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

private:
    // Reads what is there (waiting up to `ms` for it); false at the end.
    bool pump(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;  // EIO: the last holder of the terminal ended
        out_.append(buf, size_t(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    termios initial_{};
    std::string out_;
};

// Keys as a terminal sends them, and a text that ends what they make said.
struct step {
    std::string_view keys;
    std::string_view said;
};
constexpr step walk_steps[] = {
    {"", "Press any key."},                 // the title picture
    {" ", "Your choice [A-I, Q]:"},         // main menu
    {"a", "Esc Return"},                    // the editorial, page 1
    {"\x1b[6~", "Lines 25-48 of 120  40%"},  // PgDn
    {"\x1b[6~", "Lines 49-72 of 120  60%"},  // PgDn
    {"\x1b", "Your choice [A-I, Q]:"},      // Esc: back to the main menu, said short
    {"\x0c", "Your choice [A-I, Q]:"},      // Ctrl+L: said again in full
    {"f", "Board [A-O, P, Q]:"},            // BBS list, page 1
    {"p", "Board [A-J, P, Q]:"},            // page 2
    {"q", "Your choice [A-I, Q]:"},
    {"e", "BBS Name:"},                     // the form
    {"Nigth", "Nigth"},
    {"\x7f", "Nigt"},                       // Backspace, twice
    {"\x7f", "\nBBS Name: Nig"},
    {"ht Harbor\r", "BBS Phone Number:"},
    {"614-555-0187\r", "Maximum BBS Speed:"},
    {"14.4\r", "BBS Hours:"},
    {"24 hours\r", "SysOp's Alias:"},
    {"Harbormaster\r", "SysOp's Real Name:"},
    {"Theo Marsh\r", "SysOp's Voice Phone:"},
    {"614-555-0111\r", "Street Address:"},
    {"9 Dock St\r", "City:"},
    {"Columbus\r", "State:"},
    {"OH\r", "(if you have one):"},
    {"\r", "(if you have one):"},
    {"\r", "Long Distance? (Y/N)"},
    {"maybe\r", "Long Distance? (Y/N)"},
    {"y\r", "Press any key to continue . . ."},
    {" ", "Your choice [A-I, Q]:"},
    {"q", "Quit? <y/N>"},
    {"y", "Issue 2"},                       // the farewell screen
};

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string without_cr(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// Nothing but text: no escape, no C1 control, no control byte but the line
// end and the bell.
void expect_plain_text(const std::string &out) {
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        ASSERT_TRUE(b >= 0x20 || b == '\n' || b == '\a') << "control byte " << int(b) << " at " << i;
        if (b == 0xC2 && i + 1 < out.size()) ASSERT_FALSE(uint8_t(out[i + 1]) >= 0x80 && uint8_t(out[i + 1]) < 0xA0) << "C1 control at " << i;
    }
}

class text_walk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zm-text-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR)) fs::copy(e.path(), dir_ / e.path().filename());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The walk; what was said, line ends as "\n".
    std::string walk(pty_program &p) {
        EXPECT_TRUE(p.started());
        const termios &before = p.initial_settings();
        size_t at = 0;
        for (const auto &s : walk_steps) {
            p.type(s.keys);
            at = p.wait_for(s.said, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "after keys \"" << s.keys << "\" never said \"" << s.said << "\"; said:\n" << p.output();
                return {};
            }
        }
        p.type(" ");  // the end of the farewell screen: the closing notice and the end
        EXPECT_EQ(p.wait_exit(), 0);
        // Typed keys were not echoed by the terminal (the transcript has none);
        // afterwards it echoes and edits lines again.
        const termios after = p.settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        return without_cr(p.output());
    }

    fs::path dir_;
};

TEST_F(text_walk, pctext_reads_the_issue_out) {
    pty_program p(dir_, {(zm_test::program_dir() / "pctext").string(), "./reader"}, "xterm-256color");
    std::string said = walk(p);
    expect_plain_text(said);
    EXPECT_EQ(said, read_text(ZM_TEXT_EXPECTED));
}

TEST_F(text_walk, a_dumb_terminal_gets_the_same_and_the_default_title_line) {
    fs::remove(dir_ / "title.txt");
    pty_program p(dir_, {(dir_ / "reader").string()}, "dumb");
    std::string said = walk(p);
    expect_plain_text(said);
    std::string want = read_text(ZM_TEXT_EXPECTED);
    want.replace(0, want.find('\n'), "Title picture. Press any key.");
    EXPECT_EQ(said, want);
}

// The last question answered wrongly until the form's screen scrolls, and on:
// each warning is said, although it lands on a row that read the same before.
TEST_F(text_walk, every_warning_of_the_last_question_is_said) {
    pty_program p(dir_, {(zm_test::program_dir() / "pctext").string(), "./quor.exe"}, "dumb");
    ASSERT_TRUE(p.started());
    size_t at = 0;
    for (int q = 0; q < 12; ++q) {  // every question before the last one
        at = p.wait_for(":", at);
        ASSERT_NE(at, std::string::npos) << p.output();
        p.type("x\r");
    }
    constexpr std::string_view warning = "You must answer with either 'Y' or 'N' only!";
    for (int i = 1; i <= 12; ++i) {
        at = p.wait_for("(Y/N)", at);
        ASSERT_NE(at, std::string::npos) << p.output();
        p.type("maybe\r");
        at = p.wait_for(warning, at);
        ASSERT_NE(at, std::string::npos) << "warning " << i << " not said:\n" << p.output();
    }
    p.type("n\r");
    ASSERT_NE(p.wait_for("Press any key", at), std::string::npos) << p.output();
    p.type(" ");
    EXPECT_EQ(p.wait_exit(), 0);
}

// As for a program that made its PC itself, SIGINT is Ctrl-Break: the reader
// ends at its key wait with 255, and pctext with it.
TEST_F(text_walk, sigint_to_pctext_is_ctrl_break) {
    pty_program p(dir_, {(zm_test::program_dir() / "pctext").string(), "./reader"}, "dumb");
    ASSERT_TRUE(p.started());
    ASSERT_NE(p.wait_for("Press any key.", 0), std::string::npos) << p.output();
    kill(p.pid(), SIGINT);
    EXPECT_EQ(p.wait_exit(), 255);
    expect_plain_text(without_cr(p.output()));
}

// More keys at once than the PC's buffer holds (a paste): none is lost, and
// the answer is said as the form echoes it, on as many rows as it takes.
TEST_F(text_walk, a_long_paste_lands_whole_and_is_said_as_typed) {
    std::string answer;
    for (int i = 0; answer.size() < 150; ++i) answer += "word" + std::to_string(i) + " ";
    answer.resize(150);
    pty_program p(dir_, {(zm_test::program_dir() / "pctext").string(), "./quor.exe"}, "dumb");
    ASSERT_TRUE(p.started());
    size_t at = p.wait_for("BBS Name:", 0);
    ASSERT_NE(at, std::string::npos) << p.output();
    p.type(answer + "\r");
    ASSERT_NE(p.wait_for("BBS Phone Number:", at), std::string::npos) << p.output();
    // The first row holds 70 characters after the prompt, the next 80.
    std::string said = without_cr(p.output());
    std::string want = "BBS Name: " + answer.substr(0, 70) + "\n" + answer.substr(70, 80) + "\nBBS Phone Number:";
    EXPECT_NE(said.find(want), std::string::npos) << said;
}

// Ctrl+Z gives the terminal back and, going on (here at once: no shell
// controls the group), the keys are taken again as before: the open prompt is
// closed first, so the shell's message would stand on a line of its own.
TEST_F(text_walk, ctrl_z_gives_the_terminal_back_and_goes_on) {
    pty_program p(dir_, {(zm_test::program_dir() / "pctext").string(), "./reader"}, "dumb");
    ASSERT_TRUE(p.started());
    p.type(" ");
    size_t at = p.wait_for("Your choice [A-I, Q]:", 0);
    ASSERT_NE(at, std::string::npos) << p.output();
    p.type("\x1a");
    at = p.wait_for("\n", at);
    ASSERT_NE(at, std::string::npos) << p.output();
    ASSERT_TRUE(p.wait_keys_mode());
    p.type("q");
    ASSERT_NE(p.wait_for("Quit? <y/N>", at), std::string::npos) << p.output();
    p.type("y");
    ASSERT_NE(p.wait_for("Issue 2", at), std::string::npos) << p.output();
    p.type(" ");
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.settings().c_lflag, p.initial_settings().c_lflag);
}

// Ctrl+Z twice in one write under a real job control shell stops the
// reading once, as the terminal's own Ctrl+Z would: after fg it goes on, and
// a key typed behind fg is the program's.
TEST_F(text_walk, ctrl_z_twice_under_a_shell_stops_once) {
    zm_term_test::vterm_terminal t({.env = {{"TERM", "dumb"}}, .dir = dir_.string(), .job_control = true});
    t.start((zm_test::program_dir() / "pctext").string(), {"./reader"});
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("Your choice [A-I, Q]:") != std::string::npos; })) << t.raw();
    const size_t mark = t.raw().size();
    auto since = [&] { return t.raw().substr(mark); };
    t.type("\x1a\x1a");
    ASSERT_TRUE(t.wait_for([&] {
        std::string out = since();
        size_t notice = out.find("Stopped");
        return notice != std::string::npos && out.find(zm_term_test::shell_prompt, notice) != std::string::npos;
    })) << t.raw();
    t.type("fg\rq");
    ASSERT_TRUE(t.wait_for([&] { return since().find("Quit? <y/N>") != std::string::npos; })) << t.raw();
    t.type("y");
    ASSERT_TRUE(t.wait_for([&] { return since().find("Issue 2") != std::string::npos; })) << t.raw();
    t.type(" ");
    EXPECT_EQ(t.wait_exit(), 0) << t.raw();
    EXPECT_EQ(zm_term_test::count(since(), "Stopped"), 1u) << t.raw();
}

}  // namespace

