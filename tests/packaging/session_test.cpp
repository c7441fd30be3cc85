// SPDX-License-Identifier: GPL-3.0-or-later
// A person's first session with the installed package (run by
// package_test.sh once the package is installed): zephrin-monthly in a real
// terminal with an empty home, the form filled in, and the application found
// where the launcher says it is.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vterm_terminal.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *answers[] = {"Night Harbor", "614-555-0187", "14.4", "24 hours", "Harbormaster", "Theo Marsh",
                                   "614-555-0111", "9 Dock St", "Columbus", "OH", "", "", "y"};

TEST(installed_package, a_first_session_fills_in_the_form) {
    const char *command = std::getenv("ZM_INSTALLED_COMMAND");
    ASSERT_NE(command, nullptr) << "run by package_test.sh";
    std::string tmpl = (fs::temp_directory_path() / "zm-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path home = tmpl;

    // Wide enough for the launcher's last line, path and all, on one row.
    zm_term_test::vterm_terminal t({.cols = 240,
                                    .env = {{"TERM", "xterm-256color"}, {"HOME", home.string()},
                                            {"XDG_DATA_HOME", ""}},
                                    .dir = home.string()});
    t.start(command, {});
    auto shows = [&](std::string_view text) { return t.screen_text().find(text) != std::string::npos; };
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\xe2\x96") != std::string::npos; })) << t.stderr_text();
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return shows("Your choice [A-I, Q]:"); })) << t.screen_text();
    t.type("e");
    ASSERT_TRUE(t.wait_for([&] { return shows("BBS Name:"); })) << t.screen_text();
    for (const char *a : answers) t.type(std::string(a) + "\r");
    ASSERT_TRUE(t.wait_for([&] { return shows("Done!"); })) << t.screen_text();
    t.type(" ");
    ASSERT_TRUE(t.wait_for([&] { return shows("Your choice [A-I, Q]:"); })) << t.screen_text();
    t.type("q");
    ASSERT_TRUE(t.wait_for([&] { return shows("Quit?"); })) << t.screen_text();
    t.type("y");
    ASSERT_TRUE(t.wait_for([&] { return !shows("Quit?"); })) << t.screen_text();
    t.type(" ");
    EXPECT_EQ(t.wait_exit(), 0) << t.stderr_text();

    const std::string said = "Your application to the Quorvel network is in ";
    std::string screen = t.screen_text();
    size_t at = screen.find(said);
    ASSERT_NE(at, std::string::npos) << screen;
    fs::path where = screen.substr(at + said.size(), screen.find('\n', at) - at - said.size());
    EXPECT_EQ(where, home / ".local/share/zephrin-monthly/issue-1/QUORVEL.APP");
    std::ifstream f(where, std::ios::binary);
    std::stringstream app;
    app << f.rdbuf();
    for (const char *a : answers)
        if (*a && std::string_view(a) != "y") EXPECT_NE(app.str().find(std::string("[") + a + "]"), std::string::npos) << a;
    fs::remove_all(home);
}

}  // namespace
