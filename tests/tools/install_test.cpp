// SPDX-License-Identifier: GPL-3.0-or-later
// What `cmake --install` makes, and the launcher of the installed issue: the
// person's own copy, made on the first run, brought up to date by a newer
// installed issue, their application kept and named at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "command_run.h"

namespace {

namespace fs = std::filesystem;
using zm_command_test::read_all;
using zm_command_test::run;
using zm_command_test::run_options;

// Installs the build once into a temporary prefix that both tests share, then checks the files in
// place and the launcher's behaviour. The first test compares the installed tree with the built
// issue and the source tree. The second runs the launcher twice under a temporary home, changing
// the installed issue in between. That change stays in the shared prefix, so the size comparison
// in the first test has to come before it.
class installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = zm_command_test::make_temp_dir("prefix");
        auto r = run({ZM_CMAKE, "--install", ZM_BUILD_DIR, "--prefix", prefix_.string()});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(prefix_, ec);
    }
    static fs::path prefix_;
    fs::path issue() const { return prefix_ / "share/zephrin-monthly/issue-1"; }
};
fs::path installed::prefix_;

// Looks at the mode bits instead of trying access, which would succeed for root even on a
// read-only file.
bool writable_by_anyone(const fs::path &p) {
    return (fs::status(p).permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
           fs::perms::none;
}

TEST_F(installed, every_part_where_it_belongs) {
    for (const char *command : {"zephrin-monthly", "pcwindow", "pctext", "pcdoor", "pcshot", "zephrin-issue"})
        EXPECT_EQ(access((prefix_ / "bin" / command).c_str(), X_OK), 0) << command;
    // The issue is whole and read-only; its compiled programs lie in libexec/.
    for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR)) {
        fs::path there = issue() / e.path().filename();
        SCOPED_TRACE(there.string());
        ASSERT_TRUE(fs::is_regular_file(there));
        // Resolves links first, so for reader the program in libexec is judged and not the link to
        // it.
        EXPECT_FALSE(writable_by_anyone(fs::canonical(there)));
        EXPECT_EQ(fs::file_size(there), fs::file_size(e.path()));
    }
    EXPECT_TRUE(fs::is_symlink(issue() / "reader"));
    EXPECT_EQ(fs::canonical(issue() / "reader"), fs::canonical(prefix_ / "libexec/zephrin-monthly/issue-1/reader"));
    EXPECT_FALSE(fs::is_symlink(issue() / "main.mnu"));
    // Every page of docs/man, compressed, in its section.
    int pages = 0;
    for (const auto &e : fs::directory_iterator(ZM_SOURCE_DIR "/docs/man")) {
        std::string name = e.path().filename().string();
        // The last character of the name is the section: a page called x.1 is expected at
        // share/man/man1/x.1.gz.
        fs::path page = prefix_ / "share/man" / ("man" + name.substr(name.size() - 1)) / (name + ".gz");
        EXPECT_TRUE(fs::is_regular_file(page)) << page;
        ++pages;
    }
    EXPECT_GE(pages, 7);
    std::string desktop = read_all(prefix_ / "share/applications/zephrin-monthly.desktop");
    EXPECT_NE(desktop.find("Exec=zephrin-monthly --window\n"), std::string::npos) << desktop;
    std::string icon = read_all(prefix_ / "share/icons/hicolor/256x256/apps/zephrin-monthly.png");
    // Guards the substr calls below, which need the first 24 bytes. In a PNG, bytes 16 to 23 hold
    // the width and height, four bytes each with the highest first.
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));  // 256 x 256
    EXPECT_EQ(read_all(prefix_ / "share/doc/zephrin-monthly/NOTICE"), read_all(ZM_SOURCE_DIR "/NOTICE"));
    EXPECT_TRUE(fs::is_regular_file(prefix_ / "share/doc/zephrin-monthly/LICENSE"));
}

TEST_F(installed, the_launcher_runs_a_copy_of_ones_own) {
    fs::path home = zm_command_test::make_temp_dir("home");
    fs::path copy = home / ".local/share/zephrin-monthly/issue-1";
    run_options o;
    o.dir = home;
    o.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}};
    // The keys that open the form, then twelve answers each ended by Enter, then y to finish. The
    // launcher's --text run reads them from a file.
    std::string answers = " e";
    for (int i = 1; i <= 12; ++i) answers += "answer " + std::to_string(i) + "\r";
    o.input = answers + "y\r";
    auto first = run({(prefix_ / "bin/zephrin-monthly").string(), "--text"}, o);
    EXPECT_EQ(first.code, 1) << first.err;  // the form still waited when the keys ended
    std::string app = read_all(copy / "QUORVEL.APP");
    EXPECT_NE(app.find("[answer 12]"), std::string::npos) << first.out;
    EXPECT_TRUE(first.out.ends_with("Your application to the Quorvel network is in " + (copy / "QUORVEL.APP").string() +
                                    "\n"))
        << first.out;
    // The installed main.mnu is read-only, so the copy must have gained write permission and not
    // just kept the source's mode.
    EXPECT_TRUE(writable_by_anyone(copy / "main.mnu"));

    // A newer issue is installed: its files replace the copy's, the
    // application stays. XDG_DATA_HOME names the same place.
    fs::path title = issue() / "title.txt";
    // The owner needs write permission before the read-only installed file can be rewritten.
    fs::permissions(title, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(title, std::ios::binary | std::ios::trunc) << "The title picture of the next issue.\r\n";
    // Moves the time an hour ahead, so the installed file is clearly newer than the copy made
    // moments ago, even where timestamps are coarse.
    fs::last_write_time(title, fs::last_write_time(title) + std::chrono::hours(1));
    o.env["XDG_DATA_HOME"] = (home / ".local/share").string();
    // With no keys at all the reader shows its title and then meets the end of input, hence exit
    // code 1 again.
    o.input = "";
    auto second = run({(prefix_ / "bin/zephrin-monthly").string(), "--text"}, o);
    EXPECT_EQ(second.code, 1) << second.err;
    EXPECT_TRUE(second.out.starts_with("The title picture of the next issue.")) << second.out;
    // Compares the whole file with the text saved after the first run, so a rewritten or shortened
    // application would be noticed.
    EXPECT_EQ(read_all(copy / "QUORVEL.APP"), app);
    fs::remove_all(home);
}

}  // namespace
