// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "pc_run.h"

namespace {

namespace fs = std::filesystem;
using zm_test::pc_run;

void copy_issue(const pc_run &run) {
    for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR))
        fs::copy(e.path(), run.dir / e.path().filename(), fs::copy_options::overwrite_existing);
}

bool screen_has(const pc_run &run, const std::string &text) { return run.screen_text().find(text) != std::string::npos; }

// Main-menu key E: the reader runs quor.exe, the form asks its questions and
// writes QUORVEL.APP, and afterwards the reader shows its main menu again and
// leaves through the quit question and the closing notice.
TEST(whole_issue, the_application_form_from_the_main_menu_and_back) {
    pc_run run;
    copy_issue(run);
    run.start("reader");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.pc.mode(), pc::mode_graphics_256);
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    const std::string main_menu = run.screen_text();
    ASSERT_NE(main_menu.find("[A-I, Q]"), std::string::npos) << main_menu;

    run.key("e");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.row_trimmed(0), "BBS Name:");
    const char *answers[] = {"Example BBS", "555-0100", "14.4k", "24 hours", "Night Owl", "Pat Example",
                             "555-0199", "1 Example Street", "Exampleton", "ST", "", "", "y"};
    for (const char *a : answers) {
        run.type(a);
        run.key("enter");
    }
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(screen_has(run, "Writing to file.....Done!")) << run.screen_text();
    EXPECT_TRUE(screen_has(run, "Press any key to continue . . ."));
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.screen_text(), main_menu) << "the main menu again";
    std::string app = run.read_file("QUORVEL.APP");
    EXPECT_NE(app.find("    BBS Name: [Example BBS]"), std::string::npos);
    EXPECT_EQ(app.substr(app.size() - 2), "\r\n");

    run.key("q");
    ASSERT_TRUE(run.wait_idle());
    run.key("y");
    ASSERT_TRUE(run.wait_idle());  // the farewell screen waits for a key
    run.key("space");
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.row_trimmed(1), "             Zephrin Monthly provided as freeware from Quorvel");
}

// Ctrl-Break handled by the form stays the form's: the reader carries on.
TEST(whole_issue, a_break_inside_the_form_does_not_end_the_reader) {
    pc_run run;
    copy_issue(run);
    run.start("reader");
    ASSERT_TRUE(run.wait_idle());
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    run.key("e");
    ASSERT_TRUE(run.wait_idle());
    run.type("Half typed");
    run.ctrl_break();
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(screen_has(run, "Half typed*Break*")) << run.screen_text();
    EXPECT_TRUE(screen_has(run, "Hit any key to return to system"));
    run.key("space");
    ASSERT_TRUE(run.wait_idle()) << "the reader is back at its main menu";
    EXPECT_TRUE(screen_has(run, "[A-I, Q]"));
    EXPECT_EQ(run.read_file("QUORVEL.APP"), "");
    run.key("q");
    ASSERT_TRUE(run.wait_idle());
    run.key("n");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(run.running());
}

// The sample issue's shell-script display program behind the main menu's I:
// its screen on the PC in its colours, a line typed at the PC, and the reader
// back at its main menu afterwards.
TEST(whole_issue, the_guest_book_script_as_a_display_program) {
    pc_run run;
    copy_issue(run);
    fs::copy_file(run.dir / "guest.exe", run.dir / "fool.exe", fs::copy_options::overwrite_existing);
    run.start("reader");
    ASSERT_TRUE(run.wait_idle());
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    const std::string main_menu = run.screen_text();
    run.key("i");
    ASSERT_TRUE(run.wait_idle()) << run.read_file("stderr.log");
    EXPECT_EQ(run.row_trimmed(0), "  Zephrin Monthly - the guest book") << run.screen_text();
    EXPECT_EQ(run.at(0, 2).attr, 0x0B);  // bright cyan
    EXPECT_EQ(run.row_trimmed(4), "  Your name or handle:");
    run.type("Kim");
    run.key("enter");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_TRUE(screen_has(run, "  Thanks, Kim! See you in January.")) << run.screen_text();
    run.key("enter");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_EQ(run.screen_text(), main_menu);
}

}  // namespace
