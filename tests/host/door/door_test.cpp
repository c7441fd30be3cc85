// SPDX-License-Identifier: GPL-3.0-or-later
// The door launcher with callers on pseudo-terminals read by libvterm: a
// whole visit (an article, an application, the way out), two applications in
// one visit, the time running out and the line dropping in the middle of the
// form; each time the applications in the sysop's folder, the working copy
// gone and no process of the run left.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vterm_terminal.h"
#include "visit.h"

namespace {

namespace fs = std::filesystem;
using zm_term_test::terminal_options;
using zm_term_test::vterm_terminal;
using namespace zm_door_test;

TEST(door, a_visit_with_an_article_and_an_application) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    read_article(t);
    send_application(t, "one");
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    EXPECT_TRUE(screen_has(t, "Zephrin Monthly provided as freeware from Quorvel")) << "the closing notice reaches the caller";

    auto apps = s.applications();
    ASSERT_EQ(apps.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(apps[0], m, app_name)) << apps[0];
    EXPECT_EQ(m[1].str(), "root") << "no drop file: the login's name";
    std::string app = s.read(apps[0]);
    EXPECT_NE(app.find("BBS Name: [Board one]"), std::string::npos) << app;
    expect_nothing_left(s);
}

TEST(door, every_application_of_a_visit_is_kept_under_its_own_name) {
    sysop s;
    char drop_path[] = "/tmp/zm-door-drop-XXXXXX";
    int fd = mkstemp(drop_path);
    std::string drop = "0\r\n0\r\n115200\r\nExample BBS\r\n7\r\nPat Example\r\nNight Owl/../x\r\n50\r\n30\r\n1\r\n2\r\n";
    ASSERT_EQ(write(fd, drop.data(), drop.size()), ssize_t(drop.size()));
    close(fd);
    terminal_options bbs;  // the drop file's ANSI emulation: a code page 437 terminal
    bbs.rows = 25;
    bbs.cols = 80;
    bbs.cp437 = true;
    vterm_terminal t(bbs);
    t.start("pcdoor", s.door_args({"--drop", drop_path}));
    to_main_menu(t);
    send_application(t, "first");
    send_application(t, "second");
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    unlink(drop_path);

    auto apps = s.applications();
    ASSERT_EQ(apps.size(), 2u);
    std::string both;
    for (const auto &a : apps) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(a, m, app_name)) << a;
        EXPECT_EQ(m[1].str(), "Night_Owl_x") << "the drop file's alias, made safe";
        both += s.read(a);
    }
    EXPECT_NE(both.find("BBS Name: [Board first]"), std::string::npos);
    EXPECT_NE(both.find("BBS Name: [Board second]"), std::string::npos);
    EXPECT_TRUE(zm_term_test::only_bbs_sequences(t.raw()));
    expect_nothing_left(s);
}

TEST(door, the_run_ends_when_the_time_is_up) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args({"--time", "4s"}));
    t.type(" e");  // into the form, and then nothing more
    EXPECT_EQ(t.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(screen_has(t, "Your time is up.")) << t.screen_text();
    EXPECT_TRUE(s.applications().empty());
    expect_nothing_left(s);
}

TEST(door, a_dropped_line_ends_everything_of_the_run) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    t.type("e");
    answer(t, {"Half a board", "555-0100"});
    ASSERT_TRUE(wait_prompt(t, prompts[2]));
    t.hang_up();
    EXPECT_GE(t.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(s.applications().empty()) << "nothing was written";
    expect_nothing_left(s);
}

TEST(door, an_application_written_before_the_line_drops_is_kept) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    t.type("e");
    answer(t, answers_for("late"));
    ASSERT_TRUE(wait_screen(t, "Press any key to continue")) << t.screen_text();
    t.hang_up();
    EXPECT_GE(t.wait_exit(std::chrono::seconds(60)), 0);
    auto apps = s.applications();
    ASSERT_EQ(apps.size(), 1u);
    // The form ends on the hang-up as its rules say: the whole file, down
    // to the return addresses of its last block.
    std::string app = s.read(apps[0]);
    EXPECT_NE(app.find("BBS Name: [Board late]"), std::string::npos) << app;
    EXPECT_NE(app.find("9@2200 ICEnet"), std::string::npos) << app;
    EXPECT_EQ(app.substr(app.size() - 2), "\r\n");
    expect_nothing_left(s);
}

TEST(door, a_caller_handed_over_as_a_socket_with_a_drop_file) {
    sysop s;
    char drop_path[] = "/tmp/zm-door-drop-XXXXXX";
    int fd = mkstemp(drop_path);
    std::string drop = "0\n0\n38400\nExample BBS\n7\nPat Example\nSock Caller\n50\n30\n1\n";
    ASSERT_EQ(write(fd, drop.data(), drop.size()), ssize_t(drop.size()));
    close(fd);
    terminal_options line;  // what a BBS gives a door: a socket, 80 x 25, code page 437
    line.rows = 25;
    line.cols = 80;
    line.cp437 = true;
    line.socket = true;
    line.env = {};
    vterm_terminal t(line);
    t.start("pcdoor", s.door_args({"--drop", drop_path}));
    to_main_menu(t);
    send_application(t, "sock");
    t.hang_up();  // the caller drops the connection
    EXPECT_EQ(t.wait_exit(std::chrono::seconds(60)), 0);
    unlink(drop_path);
    auto apps = s.applications();
    ASSERT_EQ(apps.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(apps[0], m, app_name)) << apps[0];
    EXPECT_EQ(m[1].str(), "Sock_Caller");
    EXPECT_TRUE(zm_term_test::only_bbs_sequences(t.raw()));
    expect_nothing_left(s);
}

TEST(door, an_application_that_cannot_be_moved_stays_in_the_kept_copy) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    fs::remove_all(s.apps);  // the sysop's folder is gone while the caller reads
    send_application(t, "stuck");
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_NE(t.stderr_text().find("is kept"), std::string::npos) << t.stderr_text();
    std::vector<fs::path> copies;
    for (const auto &e : fs::directory_iterator(s.work))
        if (e.is_directory()) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream f(copies[0] / "QUORVEL.APP", std::ios::binary);
    std::string app{std::istreambuf_iterator<char>(f), {}};
    EXPECT_NE(app.find("BBS Name: [Board stuck]"), std::string::npos) << app;
    EXPECT_TRUE(no_processes_in(s.work));
}

TEST(door, a_term_that_is_no_plain_name_gets_the_ansi_bbs_output) {
    sysop s;
    terminal_options o;
    o.env = {{"TERM", "../../tmp/evil"}};  // from the caller's side: names a terminfo file
    o.cp437 = true;
    vterm_terminal t(o);
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(zm_term_test::only_bbs_sequences(t.raw()));
    expect_nothing_left(s);
}

// --baud: the reader's line speed (57,600 bits a second: the main menu's
// 2,973 bytes take half a second); a bad value is said in one line, and the
// visit goes on at full speed.
TEST(door, baud_sets_the_line_speed_the_art_is_drawn_at) {
    sysop s;
    {
        vterm_terminal t;
        t.start("pcdoor", s.door_args({"--baud", "57600"}));
        auto start = std::chrono::steady_clock::now();
        to_main_menu(t);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2973 * 10 * 1000 / 57600));
        leave(t);
        EXPECT_EQ(t.wait_exit(), 0);
    }
    vterm_terminal t;
    t.start("pcdoor", s.door_args({"--baud", "fast"}));
    to_main_menu(t);
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.stderr_text(), "pcdoor: --baud fast: not a line speed (300 to 115200 bits per second, or 0); drawing at "
                               "full speed\n");
    expect_nothing_left(s);
}

TEST(door, what_the_door_cannot_use_is_said_before_anything_runs) {
    sysop s;
    struct bad {
        std::vector<std::string> args;
        std::string says;
    };
    const bad cases[] = {
        {{"--apps", (s.top / "missing").string(), ZM_ISSUE_DIR}, "cannot write applications into"},
        {{"--apps", s.apps.string(), s.top.string()}, "is not an issue"},
        {{"--drop", (s.top / "missing").string(), ZM_ISSUE_DIR}, "drop file"},
        {{"--time", "soon", ZM_ISSUE_DIR}, "not a duration"},
    };
    for (const auto &c : cases) {
        vterm_terminal t;
        t.start("pcdoor", c.args);
        EXPECT_EQ(t.wait_exit(), 2) << c.says;
        EXPECT_NE(t.stderr_text().find(c.says), std::string::npos) << t.stderr_text();
    }
    EXPECT_TRUE(fs::is_empty(s.work));
}

// kill -9 of the door (after "Done!", or at a question): its copy stays;
// the next door to start moves what was finished and removes the copy.
TEST(door, a_door_killed_outright_loses_no_finished_application_and_leaves_no_copy) {
    for (bool finished : {true, false}) {
        sysop s;
        {
            vterm_terminal t;
            t.start("pcdoor", s.door_args());
            to_main_menu(t);
            t.type("e");
            if (finished) {
                answer(t, answers_for("killed"));
                ASSERT_TRUE(wait_screen(t, "Done!")) << t.screen_text();
            } else {
                answer(t, {"Half a board", "555-0100"});
                ASSERT_TRUE(wait_prompt(t, prompts[2]));
            }
            kill(t.pid(), SIGKILL);
            t.wait_exit();
            // The run sees its terminal hang up and ends.
            EXPECT_TRUE(no_processes_in(s.work));
        }
        EXPECT_FALSE(fs::is_empty(s.work)) << "the killed door's copy is left";
        vterm_terminal next;
        next.start("pcdoor", s.door_args());
        to_main_menu(next);
        leave(next);
        EXPECT_EQ(next.wait_exit(), 0);
        auto apps = s.applications();
        ASSERT_EQ(apps.size(), finished ? 1u : 0u) << "finished: " << finished;
        if (finished) {
            std::string app = s.read(apps[0]);
            EXPECT_NE(app.find("BBS Name: [Board killed]"), std::string::npos) << app;
            EXPECT_NE(app.find("33@4410 WWIVnet"), std::string::npos) << "whole, down to its last row";
        }
        expect_nothing_left(s);
    }
}

// --work on a small file system of the test's (1 KB blocks), filled up
// while the caller reads but for one block: the form writes 1,024 bytes of
// its application, says "Disk full", and nothing reaches the sysop's folder.
TEST(door, a_full_working_disk_sends_no_application) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system for --work needs root";
    sysop s;
    fs::path image = s.top / "work.img";
    std::string make = "truncate -s 96M " + image.string() + " && /usr/sbin/mkfs.ext2 -q -F -b 1024 -m 0 " +
                       image.string() + " && mount -o loop " + image.string() + " " + s.work.string();
    if (std::system((make + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot make a loop-mounted ext2 for --work";
    struct unmount_at_end {
        fs::path dir;
        ~unmount_at_end() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{s.work};
    vterm_terminal t;
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    fs::path copy;
    for (const auto &e : fs::directory_iterator(s.work))
        if (e.is_directory() && e.path().filename() != "lost+found") copy = e.path();
    ASSERT_FALSE(copy.empty());
    // One block, held in the copy itself (its name's place is the
    // application's then), freed once the rest is full.
    fs::path spare = copy / "spare-block1";
    std::ofstream(spare) << std::string(1024, 's');
    // A large file's next block may need an indirect block too, and the
    // last blocks then stay free: files of their own take them, until one
    // takes nothing.
    std::string block(1 << 16, 'x');
    std::vector<fs::path> fillers;
    for (bool took = true; took;) {
        fillers.push_back(s.work / ("filler" + std::to_string(fillers.size())));
        int fd = open(fillers.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        took = false;
        for (size_t size : {block.size(), size_t(1)})
            while (write(fd, block.data(), size) > 0) took = true;
        fsync(fd);
        close(fd);
    }
    fs::remove(spare);
    t.type("e");
    answer(t, answers_for("full"));
    // Where the form writes its last block only as it closes, the error
    // comes after the next key.
    ASSERT_TRUE(t.wait_for([&] { return screen_has(t, "Disk full") || screen_has(t, "Press any key"); }, step_limit));
    if (!screen_has(t, "Disk full")) t.type(" ");
    EXPECT_TRUE(wait_screen(t, "Disk full")) << t.screen_text();
    EXPECT_EQ(fs::file_size(copy / "QUORVEL.APP"), 1024u) << "the form wrote what fitted";
    t.hang_up();
    EXPECT_GE(t.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(s.applications().empty()) << "a cut-off application is none";
    for (const auto &f : fillers) fs::remove(f);
    fs::remove_all(s.work / "lost+found");
    expect_nothing_left(s);
}

// A pager as the display program behind "I", in the sandbox: its shell
// escape is off, the other callers' copies are not there to see, and
// nothing outside the caller's own copy can be written. The caller comes
// with a DORINFO1.DEF, whose line speed reaches the run.
TEST(door, a_pager_gives_a_caller_no_shell_and_no_other_copy) {
    sysop s;
    fs::path issue = s.top / "issue";
    fs::create_directory(issue);
    for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR)) {
        std::error_code ec;
        fs::create_hard_link(e.path(), issue / e.path().filename(), ec);
        if (ec) fs::copy_file(e.path(), issue / e.path().filename());
    }
    fs::remove(issue / "fool.exe");
    std::ofstream(issue / "fool.exe") << "#!/bin/sh\n"
                                         "echo \"Others: [$(ls \"${PWD%/*}\" | tr '\\n' ' ')]\"\n"
                                         "echo \"Speed: [$ZEPHRIN_BAUD] Wait: [$ZEPHRIN_ANSWER_WAIT]\"\n"
                                         "touch \"${PWD%/*}/escaped\" /tmp/../escaped 2>/dev/null\n"
                                         // The caller's TERM from the drop file, which terminfo knows.
                                         "echo \"Term: [$TERM]\"\n"
                                         "exec less \"$0\"\n";
    fs::permissions(issue / "fool.exe", fs::perms(0755));
    fs::create_directory(s.work / "pcdoor-other");  // another caller's copy
    std::ofstream(s.work / "pcdoor-other" / "QUORVEL.APP") << "theirs";

    fs::path drop = s.top / "DORINFO1.DEF";
    std::ofstream(drop) << "EXAMPLE BBS\r\nSYS\r\nOP\r\nCOM1\r\n19200 BAUD,N,8,1\r\n0\r\nPAT\r\nEXAMPLE\r\nCITY\r\n1\r\n100\r\n45\r\n";
    std::vector<std::string> args = {"--drop", drop.string(), "--sandbox", "--apps", s.apps.string(), "--work", s.work.string(), issue.string()};
    if (std::system("/usr/bin/bwrap --unshare-all --ro-bind / / /bin/true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bubblewrap cannot run here";
    vterm_terminal t;
    t.start("pcdoor", args);
    to_main_menu(t);
    t.type("i");
    // The lines come in separate writes; wait for the last.
    // Read from what came, not the screen: the pager may draw over them at once.
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("Term: [") != std::string::npos; }, step_limit)) << t.raw();
    EXPECT_EQ(t.raw().find("pcdoor-other"), std::string::npos) << t.raw();
    // The test terminal's answer wait reaches the run, as a sysop's would.
    EXPECT_NE(t.raw().find("Speed: [19200] Wait: [10000]"), std::string::npos) << t.raw();
    EXPECT_NE(t.raw().find("Term: [ansi]"), std::string::npos) << t.raw();
    ASSERT_TRUE(wait_screen(t, "exec less")) << t.screen_text();
    EXPECT_FALSE(screen_has(t, "not fully functional")) << t.screen_text();
    t.type("!id\r");
    t.type("v");  // the editor, another way out
    ASSERT_TRUE(wait_screen(t, "not available")) << t.screen_text();
    t.type("q");
    ASSERT_TRUE(wait_screen(t, main_menu_keys)) << t.screen_text();
    EXPECT_EQ(t.raw().find("uid="), std::string::npos) << "no shell ran";
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(s.work / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/escaped"));
    fs::remove_all(s.work / "pcdoor-other");
    expect_nothing_left(s);
}

}  // namespace
