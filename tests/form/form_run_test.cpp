// SPDX-License-Identifier: GPL-3.0-or-later
// quor run as a program on a PC of the test's own: breaks, typeahead, the
// final key, ends from outside and the shell's limits.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "key_intake.h"
#include "keys.h"
#include "pc.h"

extern char **environ;

#include "form_test_support.h"

namespace {

using namespace zm_form_test;
namespace fs = std::filesystem;

const std::vector<std::string> empty_answers_yes = {"", "", "", "", "", "", "", "", "", "", "", "", "y"};

TEST(break_off, at_a_question_leaves_an_empty_file) {
    struct break_case {
        const char *name;
        int question;      // 0-based
        std::string before;  // typed and taken before the break
        std::string keys;    // the break and what stands behind it in the buffer (dropped)
        std::string row;     // the question's row afterwards
    };
    const break_case cases[] = {
        {"Ctrl+C at the third question", 2, "14.4", "<ctrl-c>zzz", "Maximum BBS Speed: 14.4*Break*"},
        {"Ctrl-Break with the cursor inside the text", 0, "abc<home>", "<break>zzz", "BBS Name: abc*Break*"},
        {"Ctrl-Break at the last question", 12, "", "<break>", "Can you call Long Distance? (Y/N)*Break*"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.write_file("QUORVEL.APP", std::string(2000, 'Z'));
        r.begin();
        r.answer(std::vector<std::string>(size_t(c.question), ""));
        r.send(c.before);
        ASSERT_TRUE(r.wait_idle());
        // The keys behind the break are in the buffer before the form reads the
        // break: typed while it is stopped, so no key can come after its flush.
        r.signal(SIGSTOP);
        r.send(c.keys);
        r.signal(SIGCONT);
        ASSERT_TRUE(r.wait_idle());
        int row = c.question < 7 ? c.question : c.question + 1;
        EXPECT_EQ(r.row_trimmed(row), c.row);
        EXPECT_EQ(r.row_trimmed(row + 1), "Hit any key to return to system");
        EXPECT_EQ(r.read_file("QUORVEL.APP"), "") << "closed, and cut";
        EXPECT_FALSE(r.pc.break_flag()) << "the form dealt with the break";
        r.type("q");
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.row_trimmed(row + 1), "Hit any key to return to system") << "the key is not shown";
        EXPECT_EQ(r.cursor(), std::make_pair(row + 2, 0));
        EXPECT_EQ(r.pc.keys_waiting(), 0);
    }
}

// Thousands of keys typed ahead of the form, which takes them one by one and
// redraws its line after each: every answer is built of "L z Backspace"
// repeated, so a key lost, doubled or stuck anywhere shows in the file.
struct typeahead_case {
    const char *name;
    size_t intake_limit;  // 0: the headless host's type_key
};

class typeahead : public testing::TestWithParam<typeahead_case> {};

TEST_P(typeahead, of_thousands_of_keys_lands_whole) {
    constexpr int repeats = 100;
    std::string keys;
    std::vector<std::string> answers;
    for (int field = 0; field < 12; ++field) {
        char letter = char('a' + field);
        for (int i = 0; i < repeats; ++i) keys += std::string{letter, 'z', '\b'};
        keys += '\r';
        answers.push_back(std::string(repeats, letter));
    }
    keys += "y\rx";  // the last key ends the final wait
    quor_run r;
    r.begin();
    ASSERT_TRUE(r.wait_idle()) << r.screen_text();
    if (GetParam().intake_limit == 0) {
        r.type(keys);
    } else {
        // As a host's input loop: it reads no more while the intake holds its
        // limit, and sleeps until the intake says it has room again.
        pc::key_intake in(r.pc, GetParam().intake_limit);
        for (unsigned char c : keys) {
            while (!in.wants_more()) {
                pollfd p{in.ready_fd(), POLLIN, 0};
                ASSERT_EQ(poll(&p, 1, 60000), 1) << "no room again, " << in.held() << " keys held\n" << r.screen_text();
                in.clear_ready();
            }
            in.key(pc::key_for_char(c), c % 2 == 0);
        }
        ASSERT_EQ(r.wait_exit(std::chrono::seconds(90)), 0) << in.held() << " keys held\n" << r.screen_text();
    }
    ASSERT_EQ(r.wait_exit(std::chrono::seconds(90)), 0) << r.screen_text();
    std::string file = r.read_file("QUORVEL.APP");
    for (const auto &a : answers) EXPECT_NE(file.find("[" + a + "]"), std::string::npos) << a.substr(0, 1) << "\n" << file;
    EXPECT_EQ(file.find('z'), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(form, typeahead,
                         testing::Values(typeahead_case{"type_key", 0}, typeahead_case{"intake_of_8", 8},
                                         typeahead_case{"intake_of_1", 1}),
                         [](const testing::TestParamInfo<typeahead_case> &i) { return std::string(i.param.name); });

TEST(final_key_wait, takes_the_first_key_but_not_ctrl_break) {
    {
        quor_run r;
        r.begin();
        r.answer(empty_answers_yes);
        ASSERT_TRUE(r.wait_idle());
        r.ctrl_break();
        ASSERT_TRUE(r.wait_idle()) << "Ctrl-Break does not end the wait";
        EXPECT_FALSE(r.pc.break_flag());
        r.send("<ctrl-c>");
        EXPECT_EQ(r.wait_exit(), 0);
    }
    {
        quor_run r;
        r.begin();
        auto answers = empty_answers_yes;
        answers.push_back("");  // Enter, typed ahead
        r.answer(answers);
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(rows_of(r.read_file("QUORVEL.APP")).size(), 22u);
    }
}

// However the form is ended from outside, its file is as a run ended there
// leaves it: complete after the writing, empty before it.
TEST(ended_from_outside, runs_the_orderly_end) {
    struct outside_case {
        const char *name;
        int sig;
        bool after_writing;  // at "Press any key", or typing an answer
    };
    const outside_case cases[] = {
        {"SIGHUP after Done!", SIGHUP, true},   {"SIGTERM after Done!", SIGTERM, true},
        {"SIGINT after Done!", SIGINT, true},   {"SIGHUP at a question", SIGHUP, false},
        {"SIGTERM at a question", SIGTERM, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.write_file("QUORVEL.APP", std::string(2000, 'Z'));
        r.begin();
        if (c.after_writing)
            r.answer(example_answers);
        else
            r.send("Exam");
        ASSERT_TRUE(r.wait_idle());
        r.signal(c.sig);
        EXPECT_EQ(r.wait_exit(), 128 + c.sig) << "ends as the signal would";
        std::string file = r.read_file("QUORVEL.APP");
        if (c.after_writing) {
            auto rows = rows_of(file);
            ASSERT_EQ(rows.size(), 22u);
            expect_return_block({rows.begin() + 16, rows.end()});
        } else {
            EXPECT_EQ(file, "") << "closed, and cut";
        }
        EXPECT_EQ(r.screen_text().find("Hit any key"), std::string::npos) << "nobody to answer a prompt";
    }
}

// quor started on its own in `dir` under the shell's `limits`, its answers
// from a file; its exit code, and what it wrote on standard error.
std::pair<int, std::string> run_limited(const fs::path &dir, const std::string &limits) {
    std::ofstream(dir / "answers") << "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\ny\n\n";
    std::string script = "exec < answers > /dev/null 2> errors; " + limits + "; exec ./quor";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).rfind("ZEPHRIN_PC=", 0) != 0 && std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0)
            env.emplace_back(*e);
    // The leak check at the end needs descriptors of its own.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string sh = "/bin/sh", c = "-c", cd = "cd \"$0\" && " + script, where = dir.string();
    char *argv[] = {sh.data(), c.data(), cd.data(), where.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) return {-1, "cannot start"};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(dir / "errors");
    std::stringstream errors;
    errors << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), errors.str()};
}

// Too few descriptors or a file-size limit below the PC's size: the program
// says so in one line and ends, or runs in full; it never crashes.
TEST(limits, are_reported_and_never_crashed_on) {
    std::vector<std::string> limits = {"ulimit -f 2"};
    for (int n = 3; n <= 12; ++n) limits.push_back("ulimit -n " + std::to_string(n));
    for (const auto &l : limits) {
        SCOPED_TRACE(l);
        quor_run r;
        auto [code, errors] = run_limited(r.dir, l);
        // The test build's programs load shared libraries, which takes
        // descriptors before the program runs, and its undefined-behaviour
        // checks need a pipe to look at memory; the release build's programs
        // are static and unchecked.
        if (code == 127 && errors.find("error while loading shared libraries") != std::string::npos) continue;
        if (errors.find("<memory cannot be printed>") != std::string::npos) continue;
        if (code == 0) {
            EXPECT_EQ(errors, "");
            EXPECT_EQ(rows_of(r.read_file("QUORVEL.APP")).size(), 22u) << "a full run";
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(errors.rfind("quor: cannot make the PC: ", 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            EXPECT_FALSE(r.file_exists("QUORVEL.APP")) << "nothing done before the PC";
        }
    }
    quor_run r;
    EXPECT_EQ(run_limited(r.dir, "ulimit -f 2").second, "quor: cannot make the PC: File too large\n");
}

// On a PC that it need not make, the form meets the file-size limit while
// writing and reports it as its rules say, in place of "Done!": at a block
// written out on the way, or at the last part, written before "Done!".
TEST(limits, a_file_size_limit_is_a_full_disk) {
    struct limit_case {
        const char *limit;  // in the shell's 512-byte blocks
        size_t kept;        // what reached the file
    };
    for (const limit_case &c : {limit_case{"ulimit -f 1", 512}, limit_case{"ulimit -f 2", 1024}}) {
        SCOPED_TRACE(c.limit);
        quor_run r;
        r.begin_after(c.limit);
        r.answer(example_answers);
        ASSERT_TRUE(r.wait_idle());
        EXPECT_NE(r.screen_text().find("Writing to file.....\nDisk full in module QUOR     at address 0002:0006\nHit any key to return to system"),
                  std::string::npos)
            << r.screen_text();
        EXPECT_EQ(r.read_file("QUORVEL.APP").size(), c.kept);
        r.type(" ");
        EXPECT_EQ(r.wait_exit(), 0);
    }
}

// A run broken off leaves nothing on the PC that shortens the next run: keys
// typed at the moments of the break (during the prompt's pause, with the
// Enter held), the break flag, the cursor shape.
TEST(break_off, a_second_run_after_a_break_is_a_full_run) {
    quor_run r;
    r.pc.set_cursor_shape(pc::cursor_block);
    // Typed ahead, so all of it is in the buffer when the break is read
    // (keys typed while the form runs could come after its flush).
    r.send("Example BBS\r555<ctrl-c>\r\r<break>");  // the Enter still held, a Ctrl-Break on top
    // Two runs one after the other on the same PC, as the reader makes them.
    r.start("/bin/sh", {"-c", "\"$0\"; exec \"$0\"", (r.dir / "quor").string()});
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(1), "BBS Phone Number: 555*Break*");
    EXPECT_EQ(r.row_trimmed(2), "Hit any key to return to system");
    r.send("\r");

    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_text(0).substr(0, 10), "BBS Name: ");
    EXPECT_EQ(r.row_trimmed(1), "") << "the second run's screen";
    EXPECT_FALSE(r.pc.break_flag());
    r.answer(example_answers);
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.row_trimmed(16), "Writing to file.....Done!");
    r.type(" ");
    EXPECT_EQ(r.wait_exit(), 0);
    EXPECT_EQ(r.pc.get_cursor_shape(), pc::cursor_block) << "each run gave back the shape it found";
    auto rows = rows_of(r.read_file("QUORVEL.APP"));
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows[4].substr(0, 27), "    BBS Name: [Example BBS]");
}

}  // namespace
