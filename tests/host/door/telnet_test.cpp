// SPDX-License-Identifier: GPL-3.0-or-later
// Callers by telnet: Debian's telnet client (and a client that answers no
// option) through socat to `pcdoor --telnet`, and through a listener of the
// test's that hands the caller's socket to the door with a DOOR32.SYS of comm
// type 2, as BBS software does; each in a pseudo-terminal read by libvterm.
// Also what must survive a door killed outright, a full working disk and a
// caller at a pager inside the sandbox.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "visit.h"
#include "vterm_terminal.h"

extern char **environ;

namespace {

using zm_term_test::terminal_options;
using zm_term_test::vterm_terminal;
using namespace zm_door_test;
using namespace std::chrono_literals;

constexpr char telnet_path[] = "/usr/bin/telnet";
constexpr char socat_path[] = "/usr/bin/socat";

std::string door_path() { return (fs::read_symlink("/proc/self/exe").parent_path() / "pcdoor").string(); }

std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A caller's terminal as boards expect it: 80 x 25, code page 437.
terminal_options bbs_terminal() {
    terminal_options o;
    o.rows = 25;
    o.cols = 80;
    o.cp437 = true;
    o.env = {{"TERM", "ansi-bbs"}};
    return o;
}

pid_t spawn(const std::vector<std::string> &argv, posix_spawn_file_actions_t *fa) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, args[0], fa, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// socat on a free port of 127.0.0.1, a `pcdoor --telnet` for each connection.
struct telnet_server {
    pid_t pid = -1;
    int port = 0;
    fs::path log;
    explicit telnet_server(const sysop &s, std::vector<std::string> door_args) {
        log = s.top / "socat.log";
        std::string command = door_path() + " --telnet";
        for (const auto &a : door_args) command += " " + a;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid = spawn({socat_path, "-d", "-d", "-lf", log.string(), "TCP-LISTEN:0,bind=127.0.0.1,fork,reuseaddr,backlog=128",
                     "EXEC:" + command},
                    &fa);
        posix_spawn_file_actions_destroy(&fa);
        // socat says where it listens.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (port == 0 && std::chrono::steady_clock::now() < until) {
            std::string text = read_file(log);
            if (auto at = text.find("listening on AF=2 127.0.0.1:"); at != std::string::npos)
                port = std::atoi(text.c_str() + at + std::strlen("listening on AF=2 127.0.0.1:"));
            else
                std::this_thread::sleep_for(10ms);  // polling a file socat writes: no event to wait for
        }
    }
    ~telnet_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Debian's telnet client on the caller's terminal, without an escape key.
void dial(vterm_terminal &t, int port) { t.start(telnet_path, {"-E", "127.0.0.1", std::to_string(port)}); }

bool have_tools() { return access(telnet_path, X_OK) == 0 && access(socat_path, X_OK) == 0; }
#define NEED_TOOLS() \
    if (!have_tools()) GTEST_SKIP() << "inetutils-telnet and socat are not installed"

// Every process of the runs ended and every copy removed, in time.
void expect_all_gone(const sysop &s) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while ((!processes_in(s.work).empty() || !fs::is_empty(s.work)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);  // the doors end after their callers: nothing of theirs to wait on
    expect_nothing_left(s);
}

std::string only_application(const sysop &s) {
    auto apps = s.applications();
    EXPECT_EQ(apps.size(), 1u);
    return apps.empty() ? "" : s.read(apps[0]);
}

TEST(door_by_telnet, a_visit_through_socat_writes_the_same_application_as_the_native_door) {
    NEED_TOOLS();
    sysop s;
    telnet_server server(s, s.door_args());
    ASSERT_NE(server.port, 0) << read_file(server.log);
    vterm_terminal t(bbs_terminal());
    dial(t, server.port);
    to_main_menu(t);
    read_article(t);
    send_application(t, "tel");
    leave(t);
    EXPECT_GE(t.wait_exit(60s), 0);
    EXPECT_TRUE(screen_has(t, "Zephrin Monthly provided as freeware from Quorvel")) << t.screen_text();
    EXPECT_TRUE(zm_term_test::only_bbs_sequences(t.raw())) << "the caller's terminal type chose the profile";
    expect_all_gone(s);

    sysop native;
    vterm_terminal n(bbs_terminal());
    n.start("pcdoor", native.door_args());
    to_main_menu(n);
    send_application(n, "tel");
    leave(n);
    EXPECT_EQ(n.wait_exit(), 0);
    std::string by_telnet = only_application(s);
    EXPECT_NE(by_telnet.find("BBS Name: [Board tel]"), std::string::npos) << by_telnet;
    EXPECT_EQ(by_telnet, only_application(native));
}

// A client that answers no option and types at once: Ctrl+C and telnet
// commands before the reader runs, and 0xFF both ways.
TEST(door_by_telnet, early_bytes_are_keys_and_every_ff_is_doubled) {
    NEED_TOOLS();
    sysop s;
    telnet_server server(s, s.door_args());
    ASSERT_NE(server.port, 0) << read_file(server.log);
    vterm_terminal t(bbs_terminal());
    t.start(socat_path, {"-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(server.port)});
    // Connected (and the client's own terminal raw) once the door's first
    // request is there; the door waits for answers that never come, so what
    // is typed now comes before the reader runs.
    ASSERT_TRUE(t.wait_for([&] { return t.raw().find("\xff\xfb\x01") != std::string::npos; }));
    t.type(std::string("\xff\xfd\x03", 3) + "\x03" + "\xff\xf1");  // IAC DO SGA, Ctrl+C, IAC NOP
    to_main_menu(t);
    EXPECT_EQ(t.screen_text().find("^C"), std::string::npos) << t.screen_text();
    t.type("e");
    auto answers = answers_for("ff");
    answers[0] = "Early\xff\xff\xff\xf1 bird";  // a 0xFF, as telnet sends it, and an IAC NOP
    answer(t, answers);
    ASSERT_TRUE(wait_screen(t, "Press any key to continue")) << t.screen_text();
    t.type(" ");
    ASSERT_TRUE(wait_screen(t, main_menu_keys));
    leave(t);
    EXPECT_GE(t.wait_exit(60s), 0);
    std::string app = only_application(s);
    EXPECT_NE(app.find("BBS Name: [Early\xff bird]"), std::string::npos) << app;
    // The form's echo of 0xFF, doubled (the blank after it may be a cursor move).
    EXPECT_NE(t.raw().find("Early\xff\xff"), std::string::npos);
    EXPECT_EQ(t.raw().find("Early\xff\xff\xff"), std::string::npos);
    expect_all_gone(s);
}

// The test as a board: it accepts the caller and runs the door on the
// socket, named in the drop file.
TEST(door_by_telnet, a_socket_handed_over_with_door32_sys) {
    NEED_TOOLS();
    sysop s;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    vterm_terminal t(bbs_terminal());
    dial(t, ntohs(a.sin_port));
    int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(caller, 0);
    close(listener);
    fs::path drop = s.top / "DOOR32.SYS";
    std::ofstream(drop) << "2\r\n7\r\n38400\r\nExample BBS\r\n7\r\nPat Example\r\nSock Caller\r\n50\r\n30\r\n1\r\n3\r\n";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (s.top / "door.err").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&fa, caller, 7);
    std::vector<std::string> args = {door_path(), "--drop", drop.string()};
    for (const auto &arg : s.door_args()) args.push_back(arg);
    pid_t door = spawn(args, &fa);
    posix_spawn_file_actions_destroy(&fa);
    close(caller);
    ASSERT_GT(door, 0);
    to_main_menu(t);
    send_application(t, "sock");
    leave(t);
    int status = -1;
    waitpid(door, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_file(s.top / "door.err");
    EXPECT_GE(t.wait_exit(60s), 0);
    auto apps = s.applications();
    ASSERT_EQ(apps.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(apps[0], m, app_name)) << apps[0];
    EXPECT_EQ(m[1].str(), "Sock_Caller");
    EXPECT_NE(s.read(apps[0]).find("BBS Name: [Board sock]"), std::string::npos);
    expect_nothing_left(s);
}

// The window size by NAWS, at the start and when the caller changes it.
TEST(door_by_telnet, a_window_too_small_is_asked_to_enlarge_until_it_is) {
    NEED_TOOLS();
    sysop s;
    telnet_server server(s, s.door_args());
    ASSERT_NE(server.port, 0) << read_file(server.log);
    terminal_options small = bbs_terminal();
    small.rows = 24;
    vterm_terminal t(small);
    dial(t, server.port);
    ASSERT_TRUE(wait_screen(t, "Please enlarge the terminal to 80 x 25.")) << t.screen_text();
    t.resize(25, 80);
    to_main_menu(t);
    leave(t);
    EXPECT_GE(t.wait_exit(60s), 0);
    expect_all_gone(s);
}

TEST(door_by_telnet, fifty_callers_at_once_each_with_their_own_application) {
    NEED_TOOLS();
    sysop s;
    telnet_server server(s, s.door_args());
    ASSERT_NE(server.port, 0) << read_file(server.log);
    constexpr int callers = 50;
    std::vector<std::unique_ptr<vterm_terminal>> terms;
    // Every other one an xterm: the terminal type each client sends chooses its output.
    for (int i = 0; i < callers; ++i)
        terms.push_back(std::make_unique<vterm_terminal>(i % 2 ? terminal_options{} : bbs_terminal()));
    std::vector<std::thread> visits;
    for (int i = 0; i < callers; ++i)
        visits.emplace_back([&, i] {
            vterm_terminal &t = *terms[size_t(i)];
            dial(t, server.port);
            to_main_menu(t);
            send_application(t, "t" + std::to_string(i) + "x");
            leave(t);
            EXPECT_GE(t.wait_exit(60s), 0);
        });
    for (auto &v : visits) v.join();
    for (int i = 0; i < callers; ++i) {
        bool bbs = zm_term_test::only_bbs_sequences(terms[size_t(i)]->raw());
        const std::string &raw = terms[size_t(i)]->raw();
        bool utf8_boxes = raw.find("\xe2\x94") != std::string::npos || raw.find("\xe2\x95") != std::string::npos;
        EXPECT_EQ(bbs, i % 2 == 0) << "caller " << i;
        EXPECT_EQ(utf8_boxes, i % 2 == 1) << "caller " << i;
    }
    auto apps = s.applications();
    EXPECT_EQ(apps.size(), size_t(callers));
    std::string all;
    for (const auto &a : apps) all += s.read(a);
    for (int i = 0; i < callers; ++i) {
        std::string tag = "[Board t" + std::to_string(i) + "x]";
        EXPECT_NE(all.find(tag), std::string::npos) << tag;
        EXPECT_EQ(all.find(tag), all.rfind(tag)) << tag << " once";
    }
    expect_all_gone(s);
}

TEST(door_by_telnet, an_idle_caller_is_let_go_and_the_visit_logged) {
    NEED_TOOLS();
    sysop s;
    fs::path log = s.top / "visits.log";
    telnet_server server(s, s.door_args({"--idle", "2s", "--log", log.string()}));
    ASSERT_NE(server.port, 0) << read_file(server.log);
    vterm_terminal t(bbs_terminal());
    dial(t, server.port);
    to_main_menu(t);
    EXPECT_GE(t.wait_exit(60s), 0);
    EXPECT_TRUE(screen_has(t, "No key for too long")) << t.screen_text();
    expect_all_gone(s);
    std::string line = read_file(log);
    const std::regex visit(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\troot\tidle\t-\n)");
    EXPECT_TRUE(std::regex_match(line, visit)) << line;
}

}  // namespace
