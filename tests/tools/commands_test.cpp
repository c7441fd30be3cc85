// SPDX-License-Identifier: GPL-3.0-or-later
// The manners of every command: --help, --version, a wrong command line; and
// the ends that must not hang: pcwindow with no display, pctext at the end of
// its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_run.h"
#include "pc_run.h"
#include "vterm_terminal.h"

namespace {

namespace fs = std::filesystem;
using zm_command_test::run;
using zm_command_test::run_options;

std::string bin(const std::string &name) { return (zm_test::program_dir() / name).string(); }

// A copy of the built issue, for the runs that write in it.
struct issue_copy {
    fs::path dir = zm_command_test::make_temp_dir("issue");
    issue_copy() {
        for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR)) fs::copy(e.path(), dir / e.path().filename());
    }
    ~issue_copy() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(command_manners, help_version_and_a_wrong_command_line) {
    fs::path here = zm_command_test::make_temp_dir("manners");
    for (std::string name : {"zephrin-monthly", "pcwindow", "pctext", "pcdoor", "pcshot", "zephrin-issue", "title-gen",
                             "title-convert", "title-preview"}) {
        SCOPED_TRACE(name);
        run_options o;
        o.dir = here;
        auto help = run({bin(name), "--help"}, o);
        EXPECT_EQ(help.code, 0);
        EXPECT_TRUE(help.out.starts_with("usage: " + name + " ")) << help.out;
        EXPECT_EQ(help.err, "");

        auto version = run({bin(name), "--version"}, o);
        EXPECT_EQ(version.code, 0);
        EXPECT_TRUE(version.out.starts_with(name + " (Zephrin Monthly) " ZM_VERSION "\n")) << version.out;
        for (const char *notice : {"GNU GPL version 3 or later", "CC-BY-SA-4.0", "VileR", "fonts-pc", "libpng"})
            EXPECT_NE(version.out.find(notice), std::string::npos) << notice;
        EXPECT_EQ(version.err, "");

        auto wrong = run({bin(name), "--no-such-option"}, o);
        EXPECT_EQ(wrong.code, 2);
        EXPECT_EQ(wrong.out, "");
        EXPECT_TRUE(wrong.err.starts_with(name + ": ")) << wrong.err;
        EXPECT_NE(wrong.err.find("Try '" + name + " --help'"), std::string::npos) << wrong.err;
    }
    // Help is never taken for a file name (title-preview wrote "--help").
    EXPECT_TRUE(fs::is_empty(here));
    fs::remove_all(here);
}

TEST(command_manners, pcwindow_with_no_display_says_so_and_ends) {
    issue_copy issue;
    run_options o;
    o.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt},
             {"XDG_RUNTIME_DIR", std::nullopt}, {"LSAN_OPTIONS", "suppressions=" ZM_LSAN_SUPPRESSIONS}};
    auto r = run({bin("pcwindow"), "-C", issue.dir.string(), "./reader"}, o);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "pcwindow: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    EXPECT_FALSE(fs::exists(issue.dir / "QUORVEL.APP"));
}

// Keys from a file: every key is taken, then the end of the input is a
// hang-up, with the line a program with no terminal says, and exit code 1.
TEST(command_manners, pctext_ends_at_the_end_of_its_input) {
    issue_copy issue;
    run_options o;
    o.dir = issue.dir;
    auto menu = run({bin("pctext"), "./reader"}, o);  // no input at all
    EXPECT_EQ(menu.code, 1);
    EXPECT_EQ(menu.err, "reader: waiting for a key, but there is no terminal to type it on\n");

    std::string answers = " e";
    for (int i = 1; i <= 12; ++i) answers += "answer " + std::to_string(i) + "\r";
    o.input = answers + "y\r";
    auto form = run({bin("pctext"), "./reader"}, o);
    EXPECT_EQ(form.code, 1) << form.out;
    EXPECT_EQ(form.err, "reader: waiting for a key, but there is no terminal to type it on\n");
    EXPECT_NE(form.out.find("Done!"), std::string::npos) << form.out;
    std::string app = zm_command_test::read_all(issue.dir / "QUORVEL.APP");
    EXPECT_NE(app.find("[answer 12]"), std::string::npos) << app;
    EXPECT_TRUE(app.ends_with("\r\n"));
}

// Keys from a file while the transcript goes to a terminal: the same end,
// and the line says the input ended.
TEST(command_manners, pctext_on_a_terminal_ends_at_the_end_of_its_redirected_input) {
    issue_copy issue;
    std::ofstream(issue.dir / "keys.txt") << " ";
    zm_term_test::vterm_terminal t({.dir = issue.dir.string(), .stdin_path = (issue.dir / "keys.txt").string()});
    t.start(bin("pctext"), {"./reader"});
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_NE(t.screen_text().find("Your choice [A-I, Q]:"), std::string::npos) << t.screen_text();
    EXPECT_EQ(t.stderr_text(), "reader: waiting for a key, but the input has ended\n");
}

}  // namespace
