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

}  // namespace
