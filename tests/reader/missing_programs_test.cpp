// SPDX-License-Identifier: GPL-3.0-or-later
// The reader started where its display programs are not (from another
// directory): on the PC each program that cannot start shows nothing, as
// under DOS, and when the reader has ended one line on the terminal names
// them and the directory they were looked for in.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pc_run.h"
#include "vterm_terminal.h"

namespace {

namespace fs = std::filesystem;

TEST(missing_programs, the_pc_shows_nothing_and_the_end_names_them) {
    std::string tmpl = (fs::temp_directory_path() / "zm-empty-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path here = tmpl;
    zm_term_test::vterm_terminal t({.dir = here.string()});
    t.start((zm_test::program_dir() / "reader").string(), {});
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\xe2\x96") != std::string::npos; })) << t.stderr_text();
    // No main menu: the screen stays blank while the reader waits for its key.
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find_first_not_of(" \n") == std::string::npos; }))
        << t.screen_text();
    t.type("q");
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Quit?") != std::string::npos; })) << t.screen_text();
    t.type("y");
    EXPECT_EQ(t.wait_exit(), 0) << t.stderr_text();
    std::string line = "reader: could not start menu.com, bv.com (from " + here.string() + ")";
    std::string screen = t.screen_text();
    size_t at = screen.find(line);
    ASSERT_NE(at, std::string::npos) << screen;
    EXPECT_LT(screen.find("Zephrin Monthly provided as freeware"), at) << screen;
    EXPECT_EQ(zm_term_test::count(t.raw(), "could not start"), 1u);
    EXPECT_TRUE(fs::is_empty(here));
    fs::remove_all(here);
}

// Under a host of its own (pctext here, pcwindow the same way) the reader is
// not the PC's maker: the line goes into the PC, and the host writes it on its
// standard error once the run is over.
TEST(missing_programs, under_pctext_the_end_names_them_on_standard_error) {
    std::string tmpl = (fs::temp_directory_path() / "zm-empty-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path here = tmpl;
    zm_term_test::vterm_terminal t({.dir = here.string()});
    t.start((zm_test::program_dir() / "pctext").string(), {(zm_test::program_dir() / "reader").string()});
    t.type(" q");
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("Quit?") != std::string::npos; })) << t.screen_text();
    t.type("y");
    EXPECT_EQ(t.wait_exit(), 0) << t.stderr_text();
    std::string line = "reader: could not start menu.com, bv.com (from " + here.string() + ")\n";
    EXPECT_EQ(zm_term_test::count(t.stderr_text(), line), 1u) << t.stderr_text();
    fs::remove_all(here);
}

}  // namespace
