// SPDX-License-Identifier: GPL-3.0-or-later
// quor as the first program in a person's terminal (libvterm on a
// pseudo-terminal): ended from outside after "Done!", its file is complete
// and the terminal is given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pc_run.h"
#include "vterm_terminal.h"

namespace {

namespace fs = std::filesystem;

using zm_term_test::count;
using zm_term_test::vterm_terminal;

// A directory of its own for the form's file, removed at the end.
struct form_dir {
    fs::path path;
    form_dir() {
        std::string name = (fs::temp_directory_path() / "zm-form-XXXXXX").string();
        if (mkdtemp(name.data())) path = name;
    }
    ~form_dir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// quor as the first program in `t`, in `dir`.
void start_quor(vterm_terminal &t, const fs::path &dir) {
    std::string quor = (zm_test::program_dir() / "quor").string();
    t.start("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\"", dir.string(), quor});
}

struct outside_end {
    const char *name;
    int sig;  // 0: the line drops
};

class ended_in_a_terminal : public testing::TestWithParam<outside_end> {};

TEST_P(ended_in_a_terminal, leaves_the_whole_file_and_the_terminal_as_it_was) {
    form_dir d;
    fs::path &dir = d.path;
    vterm_terminal t;
    start_quor(t, dir);
    ASSERT_TRUE(t.wait_text(0, "BBS Name:")) << t.screen_text();
    t.type("Example BBS\r\r\r\r\r\r\r\r\r\r\r\ry\r");
    ASSERT_TRUE(t.wait_text(19, "Press any key to continue . . .")) << t.screen_text();
    if (GetParam().sig)
        t.signal(GetParam().sig);
    else
        t.hang_up();
    int code = t.wait_exit();
    if (GetParam().sig) EXPECT_EQ(code, 128 + GetParam().sig);

    std::ifstream in(dir / "QUORVEL.APP", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    std::string text = file.str();
    EXPECT_NE(text.find("    BBS Name: [Example BBS]"), std::string::npos);
    EXPECT_GT(text.size(), 1024u) << "the last block was written";
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    if (GetParam().sig) {
        termios before = t.settings_at_start(), after = t.term_settings();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(t.dec_mode(7), 'h') << "autowrap back on";
        EXPECT_TRUE(t.cursor_visible());
        EXPECT_EQ(t.row_text(19), "Press any key to continue . . .") << "the last screen stays";
    }
}

// All thirteen answers pasted at once (a bracketed paste, lines ended as a
// text file ends them): every one lands in the file.
TEST(form_in_a_terminal, thirteen_answers_pasted_at_once_fill_the_form) {
    form_dir d;
    fs::path &dir = d.path;
    vterm_terminal t;
    start_quor(t, dir);
    ASSERT_TRUE(t.wait_text(0, "BBS Name:")) << t.screen_text();
    ASSERT_TRUE(t.type_all("\e[200~Example BBS\n555-0100\n14.4k\n24 hours\nNight Owl\nPat Example\n555-0199\n"
                           "1 Example Street\nExampleton\nST\nWWIV 1@2\nICE 3@4\ny\n\e[201~"));
    ASSERT_TRUE(t.wait_text(19, "Press any key to continue . . .")) << t.screen_text();
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
    std::ifstream in(dir / "QUORVEL.APP", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    std::string text = file.str();
    for (const char *answer : {"[Example BBS]", "[555-0100]", "[14.4k]", "[24 hours]", "[Night Owl]", "[Pat Example]",
                               "[555-0199]", "[1 Example Street]", "[Exampleton]", "[ST]", "[WWIV 1@2]", "[ICE 3@4]"})
        EXPECT_NE(text.find(answer), std::string::npos) << answer << "\n" << text;
}

// Thousands of keys pasted or typed ahead while the form takes them one by
// one and redraws after each: the terminal host holds what the PC's buffer
// cannot, and every key lands. Each answer is a letter and digits in no
// repeating order; typed ahead, every character also comes with "z" and
// Backspace (a paste carries text only), so a key lost, doubled or stuck
// shows in the file.
TEST(form_in_a_terminal, thousands_of_keys_ahead_of_the_form_all_land) {
    for (bool bracketed : {true, false}) {
        std::string keys;
        std::vector<std::string> answers;
        for (int field = 0; field < 12; ++field) {
            std::string a(1, char('a' + field));
            for (int i = 0; i < 240; ++i) a += char('0' + (i * 7 + i / 10 + field) % 10);
            answers.push_back(a);
            for (char c : a) keys += bracketed ? std::string(1, c) : std::string{c, 'z', '\x7f'};
            keys += bracketed ? "\n" : "\r";
        }
        keys += bracketed ? "y\n" : "y\r";
        if (bracketed) keys = "\e[200~" + keys + "\e[201~";
        keys += "x";  // the last key ends the final wait
        form_dir d;
        vterm_terminal t;
        start_quor(t, d.path);
        ASSERT_TRUE(t.wait_text(0, "BBS Name:")) << t.screen_text();
        ASSERT_TRUE(t.type_all(keys)) << bracketed << t.screen_text();
        ASSERT_EQ(t.wait_exit(std::chrono::seconds(90)), 0) << bracketed << t.screen_text();
        std::ifstream in(d.path / "QUORVEL.APP", std::ios::binary);
        std::stringstream file;
        file << in.rdbuf();
        std::string text = file.str();
        for (const auto &a : answers)
            EXPECT_NE(text.find("[" + a + "]"), std::string::npos) << bracketed << " " << a[0] << "\n" << text;
        EXPECT_EQ(text.find('z'), std::string::npos) << text;
    }
}

// Ctrl+Z under a real job control shell while the form waits in an answer,
// with keys typed around it: (a) in the same write as Ctrl+Z, before it (the
// form still takes them as Ctrl+Z comes) or behind it, (b) a command line of
// the shell's own while the form is stopped, (c) in the same write as fg's
// Enter, before the form is drawn again. Each stops the form once and fg
// draws it once.
struct stop_case {
    const char *name;
    std::string with_stop;  // (a), with the Ctrl+Z in it
    bool at_the_prompt;     // fg once the shell's prompt is there, else once the terminal is given back
    const char *at_shell;   // (b)
    const char *after_fg;   // (c)
    bool stops_at_shell = false;  // the shell's command continues it in the background, where it stops again
};

class stopped_in_a_shell : public testing::TestWithParam<stop_case> {};

TEST_P(stopped_in_a_shell, stops_at_once_comes_back_once_and_loses_no_key) {
    const stop_case &c = GetParam();
    form_dir d;
    // Tall enough that the shell's few lines below the form never scroll:
    // the scrollback must come out of the stop exactly as it went in.
    vterm_terminal t({.rows = 40, .cols = 100, .dir = d.path.string(), .job_control = true});
    t.start((zm_test::program_dir() / "quor").string(), {});
    ASSERT_TRUE(t.wait_text(0, "BBS Name:")) << t.screen_text();
    t.type("Ex");
    ASSERT_TRUE(t.wait_text(0, "BBS Name: Ex")) << t.screen_text();
    std::string form_rows;
    for (int r = 1; r < 25; ++r) form_rows += t.row_text(r) + "\n";
    const size_t mark = t.raw().size(), scrollback = t.scrollback().size();
    auto since = [&](size_t from) { return t.raw().substr(from); };

    t.type(c.with_stop);
    ASSERT_TRUE(t.wait_for([&] { return since(mark).find("\e[?7h") != std::string::npos; })) << t.screen_text();
    if (c.at_the_prompt) {
        auto prompts = [&] { return count(since(mark), zm_term_test::shell_prompt); };
        ASSERT_TRUE(t.wait_for([&] { return prompts() == 1; })) << t.screen_text();
        if (*c.at_shell) {
            t.type(std::string(c.at_shell) + "\r");
            ASSERT_TRUE(t.wait_for([&] { return prompts() == 2; })) << t.screen_text();
            // fg continues it only once the shell has seen it stop, which
            // the shell tells before a prompt.
            // Every thread of the form stopped, and asked with `jobs`: a stop
            // that comes right behind bg's continue is one bash may record
            // without a notice.
            if (c.stops_at_shell)
                ASSERT_TRUE(t.wait_for([&] { return t.stopped(); })) << t.screen_text();
            while (c.stops_at_shell && count(since(mark), "Stopped") < 2) {
                size_t before = prompts();
                ASSERT_LT(before, 20u) << t.screen_text();
                t.type("jobs\r");
                ASSERT_TRUE(t.wait_for([&] { return prompts() > before; })) << t.screen_text();
            }
        }
    }
    t.type(std::string("fg\r") + c.after_fg);
    std::string answer = "Ex";
    for (char k : c.with_stop)
        if (k != '\x1a') answer += k;
    answer += c.after_fg;
    ASSERT_TRUE(t.wait_for([&] {
        std::string out = since(mark);
        size_t notice = out.find("Stopped");
        return notice != std::string::npos && out.find("\e[?7l", notice) != std::string::npos &&
               t.row_text(0) == "BBS Name: " + answer && t.screen_text().find("Stopped") == std::string::npos;
    })) << t.screen_text();
    ASSERT_TRUE(t.job_in_foreground());

    std::string out = since(mark);
    size_t notice = out.rfind('\n', out.find("Stopped"));  // the shell's job notice starts its own line
    ASSERT_NE(notice, std::string::npos);
    std::string stopping = out.substr(0, notice), back = out.substr(out.find("\e[?7l", notice));
    size_t given_back = stopping.find("\e[?7h");
    EXPECT_EQ(count(stopping, "\e[?7h"), 1u) << "given back once";
    EXPECT_EQ(count(stopping, "\e[?7l"), 0u) << "not taken back before the stop";
    EXPECT_EQ(count(back, "\e[?7l"), 1u) << "taken back once";
    EXPECT_EQ(count(back, "BBS Name"), 1u) << "drawn again once";
    // Before the stop, what changed since the last frame at most: less than
    // the whole screen that fg draws (a frame held together by synchronized
    // output, as every big one).
    size_t screen = back.find("\e[?2026l") - back.find("\e[?2026h");
    EXPECT_LT(given_back, screen) << "one frame at most before the stop";
    EXPECT_EQ(t.scrollback().size(), scrollback) << "nothing pushed into the scrollback";
    std::string rows;
    for (int r = 1; r < 25; ++r) rows += t.row_text(r) + "\n";
    EXPECT_EQ(rows, form_rows) << "the form's screen as it was, nothing echoed onto it";
    for (int r = 25; r < 40; ++r) EXPECT_EQ(t.row_text(r), "") << "the shell's lines are gone: row " << r;

    t.type(" BBS\r\r\r\r\r\r\r\r\r\r\r\ry\r");
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Press any key to continue") != std::string::npos; }))
        << t.screen_text();
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    std::ifstream in(d.path / "QUORVEL.APP", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("    BBS Name: [" + answer + " BBS]"), std::string::npos) << file.str();
    if (std::string_view words = c.at_shell; words.starts_with(": "))
        EXPECT_EQ(file.str().find(words.substr(2)), std::string::npos) << "the shell's keys";
}

// Keys ahead of the form: more than the PC's buffer holds, so that some
// are still the host's when the process stops.
const std::string typed_ahead = [] {
    std::string keys;
    for (int i = 0; i < 66; ++i) keys += char('a' + (i * 7) % 26);
    return keys;
}();

INSTANTIATE_TEST_SUITE_P(
    form, stopped_in_a_shell,
    testing::Values(stop_case{"fg_at_once", "\x1a", false, "", ""},
                    stop_case{"fg_at_once_keys_around_it", "\x1a" "am", false, "", "ple"},
                    stop_case{"fg_at_the_prompt_keys_around_it", "\x1a" "am", true, "", "ple"},
                    stop_case{"a_shell_command_while_stopped", "\x1a" "am", true, ": shell words", "ple"},
                    stop_case{"keys_only_behind_the_stop", "\x1a" "ample", true, "", ""},
                    stop_case{"typed_ahead_over_the_stop", typed_ahead + "\x1a", true, "", ""},
                    stop_case{"ctrl_z_twice_in_one_write", "\x1a" "am\x1a", true, "", "ple"},
                    // In the background it stops again as it takes the terminal.
                    stop_case{"bg_before_fg", "\x1a" "am", true, "bg", "ple", true}),
    [](const testing::TestParamInfo<stop_case> &i) { return std::string(i.param.name); });


INSTANTIATE_TEST_SUITE_P(form, ended_in_a_terminal,
                         testing::Values(outside_end{"sigterm", SIGTERM}, outside_end{"sighup", SIGHUP},
                                         outside_end{"the_line_dropping", 0}),
                         [](const testing::TestParamInfo<outside_end> &i) { return std::string(i.param.name); });

}  // namespace
