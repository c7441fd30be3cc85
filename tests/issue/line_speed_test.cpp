// SPDX-License-Identifier: GPL-3.0-or-later
// The display programs at the PC's line speed: 10 bits a character, escape
// sequences counted byte for byte, the screen changing as the bytes come, and
// any key finishing the drawing at once and staying in the buffer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "keys.h"
#include "line_speed.h"
#include "pc_run.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zm_test::pc_run;

std::string issue_file(const std::string &name) {
    std::ifstream f(std::string(ZM_ISSUE_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits, woken by each change of the screen, until `seen` holds.
template <class F>
bool wait_for_screen(pc::machine &m, F seen, std::chrono::milliseconds limit = 20s) {
    auto deadline = clock_type::now() + limit;
    for (uint32_t seq = m.change_seq();;) {
        if (seen()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0) return false;
        seq = m.wait_change(seq, int(std::min<long long>(left, 100)));
    }
}

// Cells of the screen that show an 'x', counted row by row.
int drawn_x(const pc_run &run) {
    int n = 0;
    for (int r = 0; r < pc::text_rows; ++r)
        for (char c : run.row_text(r)) n += c == 'x';
    return n;
}

TEST(line_speed, menu_draws_escapes_and_text_byte_by_byte_and_a_key_finishes_it_and_stays) {
    pc_run run;
    run.install("menu.com", "menu.com");
    // A second of nothing but colour changes (60 x 4 bytes at 240 a second),
    // then 19 seconds of text.
    std::string art;
    for (int i = 0; i < 60; ++i) art += "\x1b[0m";
    art += std::string(1560, 'x');
    run.write_file("slow.mnu", art);
    run.pc.set_line_speed(2400);
    auto start = clock_type::now();
    run.start("menu.com", {"slow.mnu"});

    ASSERT_TRUE(wait_for_screen(run.pc, [&] { return drawn_x(run) > 0; }));
    EXPECT_GE(clock_type::now() - start, 1000ms) << "the escape sequences' 240 bytes take a second";
    // Each state is read whole: the text arrives in steps.
    int partly = 0;
    ASSERT_TRUE(wait_for_screen(run.pc, [&] {
        int n = drawn_x(run);
        if (n >= 120 && n < 1560) partly = n;
        return partly > 0;
    })) << "never seen half drawn";
    EXPECT_GE(clock_type::now() - start, 1500ms) << "120 more bytes, half a second";

    run.key_word(pc::key_for_char('b'));
    EXPECT_EQ(run.wait_exit(5000ms), 0) << "the key finishes the drawing at once";
    EXPECT_EQ(drawn_x(run), 1560);
    ASSERT_EQ(run.pc.keys_waiting(), 1) << "the key stays for the menu's caller";
    EXPECT_EQ(pc::key_char(*run.pc.peek_key()), 'b');
}

TEST(line_speed, bv_draws_its_page_at_the_line_speed_and_a_key_finishes_it_and_answers_its_end) {
    pc_run run;
    run.install("bv.com", "bv.com");
    run.write_file("advert.ans", std::string(1560, 'x'));  // 6.5 s at 2400
    run.pc.set_line_speed(2400);
    run.start("bv.com", {"advert.ans"});
    ASSERT_TRUE(wait_for_screen(run.pc, [&] { return drawn_x(run) > 0; }));
    EXPECT_LT(drawn_x(run), 1560);
    run.key("space");  // finishes the page, and is the key its end waits for
    EXPECT_EQ(run.wait_exit(5000ms), 0) << "the page finished at once";
    EXPECT_EQ(drawn_x(run), 1560);
}

// The viewers: their first page as the line brings it (20 characters a
// line, 24 lines: 2.2 s at 2400), then their status line; a key finishes the
// page and is the viewer's.
TEST(line_speed, a_viewers_first_page_comes_at_the_line_speed_and_a_key_finishes_it) {
    struct viewer {
        const char *program;
        int first_row;
        const char *at_end;
    };
    for (const viewer &v : {viewer{"view.com", 0, "Lines 7-30 of 30"}, viewer{"list.com", 1, "Line 8 of 30"}}) {
        SCOPED_TRACE(v.program);
        pc_run run;
        run.install(v.program, v.program);
        std::string text;
        for (int i = 1; i <= 30; ++i) text += "xxxxxxxxxxxxxxxx" + std::to_string(100 + i) + "\r\n";
        run.write_file("article.txt", text);
        run.pc.set_line_speed(2400);
        run.start(v.program, {"article.txt"});
        ASSERT_TRUE(wait_for_screen(run.pc, [&] { return drawn_x(run) >= 16 * 3; }));
        EXPECT_LT(drawn_x(run), 16 * 20) << "half the page";
        EXPECT_EQ(run.row_trimmed(v.first_row), "xxxxxxxxxxxxxxxx101");
        run.key("end");
        ASSERT_TRUE(run.wait_idle(1500ms)) << "the page finished at once";
        EXPECT_NE(run.screen_text().find(v.at_end), std::string::npos) << run.screen_text();
    }
}

TEST(line_speed, a_menu_letter_typed_while_the_main_menu_draws_opens_its_choice) {
    pc_run run;
    for (const char *p : {"reader", "menu.com", "view.com"}) run.install(p, p);
    for (const char *f : {"main.mnu", "zephrin.1"}) run.write_file(f, issue_file(f));
    ASSERT_EQ(issue_file("main.mnu").size(), 2973u);
    run.pc.set_line_speed(2400);  // the main menu takes 12.4 seconds
    run.start("reader");
    ASSERT_TRUE(run.wait_idle());  // the title picture
    run.key("space");
    // The menu is on its way: its first row has come.
    ASSERT_TRUE(wait_for_screen(run.pc, [&] { return pc::is_text_mode(run.pc.mode()) && !run.row_trimmed(0).empty(); }));
    ASSERT_EQ(run.screen_text().find("Your choice"), std::string::npos) << "drawn at once";
    // The article's first page would come at the line's pace too: End,
    // typed ahead, finishes it and is the viewer's.
    run.key("a");
    run.key("end");
    ASSERT_TRUE(run.wait_idle(8000ms)) << "the reader ended";
    EXPECT_NE(run.row_text(24).find("\xB3 End"), std::string::npos) << run.screen_text();
}

TEST(line_speed, the_pace_is_the_lines_own_and_no_faster) {
    // 115200 bits a second: 11,520 characters; 2,304 characters are 0.2 s.
    pc_run run;
    run.install("menu.com", "menu.com");
    run.write_file("fast.mnu", std::string(1999, 'x'));
    run.pc.set_line_speed(115200);
    auto start = clock_type::now();
    run.start("menu.com", {"fast.mnu"});
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_GE(clock_type::now() - start, 1999 * 10 * 1000000us / 115200);
    EXPECT_EQ(drawn_x(run), 1999);
}

TEST(line_speed, values_from_the_environment_and_the_command_line) {
    struct row {
        const char *text;
        std::optional<uint32_t> speed;
    };
    const row rows[] = {
        {"", 0},          {"0", 0},          {"300", 300},         {"2400", 2400},       {"115200", 115200},
        {"299", {}},      {"115201", {}},    {"2400bps", {}},      {" 2400", {}},        {"-2400", {}},
        {"abc", {}},      {"+300", {}},      {"99999999999", {}},  {"2400.0", {}},
    };
    for (const auto &r : rows) EXPECT_EQ(pc::parse_line_speed(r.text), r.speed) << '"' << r.text << '"';
}

TEST(line_speed, a_bad_value_is_told_in_one_line_and_nothing_is_paced) {
    pc_run run;
    pid_t pid = zm_test::start_without_terminal(zm_test::program_dir() / "reader", run.dir, "ZEPHRIN_BAUD=24OO\x1b[2J");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string err = run.read_file("err.txt");
    EXPECT_EQ(err.find("reader: ZEPHRIN_BAUD=24OO?[2J: not a line speed (300 to 115200 bits per second, or 0); "
                       "drawing at full speed\n"),
              0u)
        << err;
    EXPECT_EQ(err.find("ZEPHRIN_BAUD", 20), std::string::npos) << "once";
}

}  // namespace
