// SPDX-License-Identifier: GPL-3.0-or-later
// Any Linux text program as a display program: the reader starts it on the
// PC's console, its output is on the PC's screen, it reads the PC's keys, and
// the reader goes on after it.
#include <filesystem>

#include "reader_run.h"

namespace {

namespace fs = std::filesystem;
using reader_test::main_menu;
using reader_test::reader_run;
using strings = std::vector<std::string>;

TEST(console_program, a_shell_script_shows_on_the_pc_and_reads_its_keys) {
    reader_run r;
    fs::remove(r.dir / "fool.exe");
    r.write_file("fool.exe",
                 "#!/bin/sh\n"
                 "printf '\\033[2J\\033[1;36mYour name?\\033[0m '\n"
                 "read name\n"
                 "printf '\\033[31mThanks, %s.\\033[0m\\n' \"$name\"\n");
    fs::permissions(r.dir / "fool.exe", fs::perms(0755));
    r.begin();
    ASSERT_TRUE(r.step(" "));
    ASSERT_TRUE(r.step("i")) << r.read_file("stderr.log");
    EXPECT_EQ(r.row_trimmed(0), "Your name?");
    EXPECT_EQ(r.at(0, 0).attr, 0x0B);
    ASSERT_TRUE(r.step("Kim<enter>"));
    // The reader is back at its main menu (the stub draws nothing), with the
    // script's last line drawn before it went on.
    EXPECT_EQ(r.log(), (strings{main_menu, main_menu}));
    EXPECT_EQ(r.row_trimmed(0), "Your name? Kim");
    EXPECT_EQ(r.row_trimmed(1), "Thanks, Kim.");
    EXPECT_EQ(r.at(1, 0).attr, 0x04);
    ASSERT_TRUE(r.step("a"));
    EXPECT_EQ(r.log(), (strings{main_menu, main_menu, "view.com|zephrin.1", main_menu}));
}

// A display program's child that goes on writing from its hang-up on, when
// the reader itself is a program on the PC (not its creator): it ends, and
// nothing of it lands on the screen after its parent's end.
TEST(console_program, what_it_left_writes_nothing_after_its_end) {
    reader_run r;
    fs::remove(r.dir / "fool.exe");
    r.write_file("fool.exe",
                 "#!/bin/sh\n"
                 "(trap 'while :; do printf LATE; sleep 0.01; done' HUP; while :; do sleep 0.01; done) &\n"
                 "echo $! > grandchild.pid\n"
                 "printf 'bye? '\nread x\n");
    fs::permissions(r.dir / "fool.exe", fs::perms(0755));
    r.begin();
    ASSERT_TRUE(r.step(" "));
    ASSERT_TRUE(r.step("i")) << r.read_file("stderr.log");
    EXPECT_EQ(r.row_trimmed(0), "bye?");
    ASSERT_TRUE(r.step("<enter>"));
    pid_t grandchild = pid_t(std::stol(r.read_file("grandchild.pid")));
    std::string stat = r.read_file("/proc/" + std::to_string(grandchild) + "/stat");
    size_t paren = stat.rfind(')');
    bool alive = paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
    EXPECT_FALSE(alive) << "it still runs: " << stat;
    EXPECT_EQ(r.screen_text().find("LATE"), std::string::npos) << r.screen_text();
}

}  // namespace
