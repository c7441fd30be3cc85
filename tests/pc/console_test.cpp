// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's console: what a program writes to its standard output lands on the
// PC's screen through the ANSI renderer, and what it reads from its standard
// input comes from the PC's keyboard while no program on the PC has the
// console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "pc_run.h"

namespace {

namespace fs = std::filesystem;
using zm_test::pc_run;

struct console_run : pc_run {
    void script(const std::string &name, std::string_view body) {
        write_file(name, "#!/bin/sh\n" + std::string(body));
        fs::permissions(dir / name, fs::perms(0755));
    }
};

TEST(console, a_script_writes_in_its_colours_and_reads_a_line_of_keys) {
    console_run run;
    run.script("ask.sh",
               "printf '\\033[1;33mName?\\033[0m '\n"
               "read name\n"
               "printf '\\033[32mHello, %s!\\n' \"$name\"\n"
               "[ -t 0 ] && [ -t 1 ] && echo console\n");
    run.start("ask.sh");
    ASSERT_TRUE(run.wait_idle()) << run.read_file("stderr.log");
    EXPECT_EQ(run.row_trimmed(0), "Name?");
    EXPECT_EQ(run.at(0, 0).attr, 0x0E);  // bold yellow: bright yellow on black
    EXPECT_EQ(run.cursor(), std::make_pair(0, 6));
    run.type("Pat");
    run.key("backspace");
    run.type("m");
    run.key("enter");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.row_trimmed(0), "Name? Pam");  // echoed as typed, the erase too
    EXPECT_EQ(run.row_trimmed(1), "Hello, Pam!");
    EXPECT_EQ(run.at(1, 0).attr, 0x02);
    EXPECT_EQ(run.row_trimmed(2), "console");
}

// What a Linux program sends its terminal beyond ANSI.SYS's sequences (a
// title, the clipboard, device strings, private modes) is dropped whole; the
// text around it lands as it stands.
TEST(console, terminal_strings_and_modes_are_dropped_whole) {
    console_run run;
    run.script("title.sh",
               "printf 'a\\033]0;title\\007b\\033]52;c;eA==\\033\\\\c\\033Pdcs\\033\\\\d'\n"
               "printf '\\033_apc\\033\\\\e\\033[?1049h\\033[>1uf\\033\\033[1mg\\n'\n");
    run.start("title.sh");
    EXPECT_EQ(run.wait_exit(), 0) << run.read_file("stderr.log");
    EXPECT_EQ(run.row_trimmed(0), "abcdefg");
    EXPECT_EQ(run.at(0, 6).attr, 0x0F);
}

// Keys typed ahead go to whichever program reads them next, in order: the
// script's lines through its console, the key in between to the program on
// the PC that takes it from the PC directly (it comes back from the console
// when that program finds the PC).
TEST(console, typeahead_goes_to_the_console_only_while_no_pc_program_has_it) {
    console_run run;
    run.install_stubs({"taker"});
    run.stub_script("taker", "key");
    run.script("both.sh", "read a\n./taker\nread b\necho \"<$a|$b>\"\n");
    run.type("one\rkTwo\r");
    run.start("both.sh");
    EXPECT_EQ(run.wait_exit(), 0) << run.read_file("stderr.log");
    EXPECT_EQ(run.log(), (std::vector<std::string>{"taker", "taker key 256b"}));
    EXPECT_NE(run.screen_text().find("<one|Two>"), std::string::npos) << run.screen_text();
    EXPECT_EQ(run.pc.keys_waiting(), 0);
}

// A program on the PC that has the console and dies without its end's
// notice (a crash) leaves the console to the script that started it: the
// keys typed after go to the script's read, not into the PC's buffer.
TEST(console, keys_after_a_crashed_pc_program_reach_the_script) {
    console_run run;
    run.install_stubs({"taker"});
    run.stub_script("taker", "key");
    run.stub_script("taker", "crash");
    run.script("after.sh", "./taker\nread b\necho \"<$b>\"\n");
    run.start("after.sh");
    ASSERT_TRUE(run.wait_idle()) << run.read_file("stderr.log");
    pid_t taker = 0;
    for (pid_t p : zm_test::processes_in(run.dir))
        if (run.read_file("/proc/" + std::to_string(p) + "/comm") == "taker\n") taker = p;
    ASSERT_GT(taker, 0);
    run.type("k");
    // Until the script has reaped it: a key before that may wait for the next.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20); kill(taker, 0) == 0;)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stub never ended";
    run.type("Two\r");
    EXPECT_EQ(run.wait_exit(), 0) << run.read_file("stderr.log");
    EXPECT_EQ(run.log(), (std::vector<std::string>{"taker", "taker key 256b"}));
    EXPECT_NE(run.screen_text().find("<Two>"), std::string::npos) << run.screen_text();
}

// The console looks for a reader only after a reason (output, a start, a
// key), less often the longer nothing happens, but never stops: a script
// that reads with no prompt after a silence longer than all its shorter
// pauses together is still found, and the PC counts as idle.
TEST(console, a_reader_after_a_long_silence_is_still_found) {
    console_run run;
    run.script("quiet.sh", "sleep 3\nread a\necho \"<$a>\"\n");
    run.start("quiet.sh");
    ASSERT_TRUE(run.wait_idle()) << run.read_file("stderr.log");
    run.type("one\r");
    EXPECT_EQ(run.wait_exit(), 0) << run.read_file("stderr.log");
    EXPECT_EQ(run.row_trimmed(0) + "|" + run.row_trimmed(1), "one|<one>");
}

// Keys that went to a Linux program and that it never read are the PC's
// again after its end, in the order they were typed.
TEST(console, keys_a_child_did_not_read_come_back_in_order) {
    console_run run;
    run.script("one.sh", "read a\necho \"<$a>\"\n");
    run.type("one\rtwo");
    run.start("one.sh");
    EXPECT_EQ(run.wait_exit(), 0) << run.read_file("stderr.log");
    EXPECT_NE(run.screen_text().find("<one>"), std::string::npos) << run.screen_text();
    std::string left;
    while (auto w = run.pc.poll_key()) left += char(pc::key_char(*w));
    EXPECT_EQ(left, "two");
}

// With any standard stream closed at the start, nothing of the PC (its
// console's master and slave, its pipes, its watcher's pipe) takes that
// descriptor, and the console works as ever.
TEST(console, no_descriptor_of_the_pc_is_a_standard_one) {
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        int saved = dup(fd);
        close(fd);
        bool still_closed = false;
        int code = -1;
        std::string screen;
        {
            console_run run;
            run.script("ask.sh", "read a\necho \"<$a>\"\n");
            run.start("ask.sh");
            run.type("x\r");
            code = run.wait_exit();
            still_closed = fcntl(fd, F_GETFD) == -1;
            screen = run.screen_text();
        }
        dup2(saved, fd);
        close(saved);
        EXPECT_TRUE(still_closed);
        EXPECT_EQ(code, 0);
        EXPECT_NE(screen.find("<x>"), std::string::npos) << screen;
    }
}

}  // namespace
