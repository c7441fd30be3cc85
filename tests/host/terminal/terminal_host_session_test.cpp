// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host in a real terminal emulator: how a run takes the terminal
// and gives it back (every way out, job control, resizes, the end of a run).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc.h"
#include "terminal_host_support.h"

namespace {

using namespace zm_term_host;
using zm_term_test::terminal_options;
using zm_term_test::count;
using zm_term_test::vterm_terminal;

struct way_out {
    const char *name;
    std::vector<std::string> args;
    int sig;          // sent once "bye" is on the screen; 0: a key instead
    int exit_code;    // -1: any failure
    bool kitty_keyboard;
    // The host ends the run itself and leaves the last screen below the
    // shell's lines; on a crash the shell's screen only comes back.
    bool last_screen = true;
};

// gtest prints the parameter in the test name: its name says it.
void PrintTo(const way_out &w, std::ostream *os) { *os << w.name; }

class terminal_given_back : public testing::TestWithParam<way_out> {};

TEST_P(terminal_given_back, with_the_last_screen_left_visible_and_the_prompt_below_it) {
    const way_out &w = GetParam();
    terminal_options o;
    o.claims_kitty_keyboard = w.kitty_keyboard;
    vterm_terminal t(o);
    t.start(probe, w.args);
    ASSERT_TRUE(t.wait_text(0, "bye")) << diagnostics(t);
    if (w.kitty_keyboard) {
        EXPECT_EQ(t.kitty_keyboard_depth(), 1);
    }
    EXPECT_EQ(t.dec_mode(7), 'l');
    if (w.sig) {
        t.signal(w.sig);
    } else {
        t.type("x");
    }
    int code = t.wait_exit();
    if (w.exit_code >= 0) {
        EXPECT_EQ(code, w.exit_code);
    } else {
        EXPECT_NE(code, 0);
    }

    termios before = t.settings_at_start(), after = t.term_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(t.dec_mode(25), 'h') << "cursor shown";
    EXPECT_EQ(t.dec_mode(7), 'h') << "autowrap back on";
    EXPECT_EQ(t.dec_mode(1036), 'l') << "Alt-sends-Esc back off";
    EXPECT_NE(t.dec_mode(2026), 'h');
    EXPECT_EQ(t.kitty_keyboard_depth(), 0);
    EXPECT_EQ(t.last_cursor_style(), 0);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(t.alt_screen_used());
    EXPECT_EQ(t.dec_mode(1049), 'l') << "back on the normal screen";
    if (w.last_screen) {
        EXPECT_EQ(t.row_text(0), "bye") << diagnostics(t);
        EXPECT_EQ(t.cursor(), std::pair(1, 0)) << "on the row after the text and the cursor";
    } else {
        EXPECT_EQ(t.screen_text(), std::string(size_t(o.rows), '\n')) << "the shell's screen as it was";
        EXPECT_EQ(t.cursor(), std::pair(0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    every_way_out, terminal_given_back,
    testing::Values(way_out{"normal_end", {"text:0:bye", "wait"}, 0, 0, false},
                    way_out{"normal_end_with_kitty_keyboard", {"text:0:bye", "wait"}, 0, 0, true},
                    way_out{"exit_255", {"text:0:bye", "wait", "exit:255"}, 0, 255, false},
                    way_out{"sigterm", {"text:0:bye", "wait"}, SIGTERM, 128 + SIGTERM, true},
                    way_out{"sighup", {"text:0:bye", "wait"}, SIGHUP, 128 + SIGHUP, false},
                    way_out{"segfault", {"text:0:bye", "wait", "crash:segv"}, 0, -1, true, false},
                    way_out{"abort", {"text:0:bye", "wait", "crash:abort"}, 0, 128 + SIGABRT, false, false}),
    [](const testing::TestParamInfo<way_out> &i) { return std::string(i.param.name); });

// Every other signal whose default action ends the process.
INSTANTIATE_TEST_SUITE_P(
    every_terminating_signal, terminal_given_back,
    testing::Values(way_out{"sigusr1", {"text:0:bye", "wait"}, SIGUSR1, 128 + SIGUSR1, false, false},
                    way_out{"sigusr2", {"text:0:bye", "wait"}, SIGUSR2, 128 + SIGUSR2, false, false},
                    way_out{"sigalrm", {"text:0:bye", "wait"}, SIGALRM, 128 + SIGALRM, false, false},
                    way_out{"sigpipe", {"text:0:bye", "wait"}, SIGPIPE, 128 + SIGPIPE, false, false},
                    way_out{"sigxcpu", {"text:0:bye", "wait"}, SIGXCPU, 128 + SIGXCPU, false, false},
                    way_out{"sigxfsz", {"text:0:bye", "wait"}, SIGXFSZ, 128 + SIGXFSZ, false, false},
                    way_out{"sigvtalrm", {"text:0:bye", "wait"}, SIGVTALRM, 128 + SIGVTALRM, false, false},
                    way_out{"sigprof", {"text:0:bye", "wait"}, SIGPROF, 128 + SIGPROF, false, false},
                    way_out{"sigpwr", {"text:0:bye", "wait"}, SIGPWR, 128 + SIGPWR, false, false},
                    way_out{"sigstkflt", {"text:0:bye", "wait"}, SIGSTKFLT, 128 + SIGSTKFLT, false, false},
                    way_out{"sigio", {"text:0:bye", "wait"}, SIGIO, 128 + SIGIO, false, false}),
    [](const testing::TestParamInfo<way_out> &i) { return std::string(i.param.name); });

// The terminal is asked what it can do before the PC is made. A PC that
// then cannot be made (a file-size limit below its size) gives the terminal
// back as it was, off the alternate screen, and the program says why.
TEST(terminal_host, asked_before_the_pc_is_made_it_gives_the_terminal_back_when_the_pc_cannot_be) {
    vterm_terminal t;
    std::string probe_path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / probe).string();
    t.start("/bin/sh", {"-c", "ulimit -f 2; exec \"$0\" grid wait", probe_path});
    EXPECT_EQ(t.wait_exit(), 1) << diagnostics(t);
    EXPECT_EQ(t.stderr_text(), "term_probe: cannot make the PC: File too large\n");
    EXPECT_NE(t.raw().find("\e[c"), std::string::npos) << "asked";
    EXPECT_TRUE(t.alt_screen_used());
    EXPECT_EQ(t.dec_mode(1049), 'l') << "back on the normal screen";
    termios before = t.settings_at_start(), after = t.term_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// The shell's lines stay, once and in order, then the last screen below
// them: on the alternate screen the run leaves them where they are; on a
// terminal without one (the Linux console) they scroll into the scrollback
// as the run starts, and the last screen stays where the run drew it.
TEST(terminal_host, the_shell_lines_stay_above_the_run_and_the_last_screen_below_them) {
    const std::vector<std::string> shell = {"first line", "second line", "$ term_probe"};
    for (const char *term : {"xterm-256color", "linux"}) {
        const bool alt = std::string_view(term) != "linux";
        vterm_terminal t({.env = {{"TERM", term}}});
        t.print_before("first line\r\nsecond line\r\n$ term_probe\r\n");
        t.start(probe, {"text:0:mine", "text:1:more", "wait"});
        ASSERT_TRUE(t.wait_text(1, "more")) << term << diagnostics(t);
        EXPECT_EQ(t.screen_text().find("line"), std::string::npos) << term;
        EXPECT_EQ(t.scrollback().size(), alt ? 0u : shell.size()) << term;
        t.type("x");
        EXPECT_EQ(t.wait_exit(), 0) << term;
        EXPECT_EQ(t.alt_screen_used(), alt) << term;
        std::vector<std::string> history = t.scrollback();
        for (int r = 0; r < 30; ++r) history.push_back(t.row_text(r));
        while (!history.empty() && history.back().empty()) history.pop_back();
        std::vector<std::string> want = shell;
        want.insert(want.end(), {"mine", "more"});
        EXPECT_EQ(history, want) << term << diagnostics(t);
        EXPECT_EQ(t.cursor(), std::pair(alt ? 5 : 2, 0)) << term;
    }
}

TEST(terminal_host, a_small_terminal_asks_for_80x25_and_the_screen_comes_back_when_it_grows) {
    vterm_terminal t;
    t.start(probe, {"grid", "keys:1"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    t.resize(20, 60);
    ASSERT_TRUE(t.wait_text(0, "Please enlarge the terminal to 80 x 25.")) << diagnostics(t);
    t.resize(24, 79);
    t.resize(30, 90);
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t) && t.row_text(0).find("Please") == std::string::npos; }))
        << diagnostics(t);
    EXPECT_EQ(t.cell(0, 1).ch, cp437[1]);
    t.resize(24, 100);  // too small again: asked again
    ASSERT_TRUE(t.wait_text(0, "Please enlarge the terminal to 80 x 25.")) << diagnostics(t);
    t.resize(30, 100);
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    t.type("q");
    ASSERT_TRUE(t.wait_text(24, "keys: 1071"));
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, ctrl_z_gives_the_terminal_back_and_takes_it_again_with_a_full_redraw) {
    vterm_terminal t;
    t.start(probe, {"grid", "keys:1"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    size_t mark = t.raw().size();
    size_t scrollback = t.scrollback().size();
    // The probe's process group belongs to no shell, so the stop itself is
    // skipped by the kernel; the giving back and taking again are not. A key
    // typed right after Ctrl+Z is not lost. (Real stops under a job control
    // shell: the form's and the reader's terminal tests.)
    t.type("\x1a");
    ASSERT_TRUE(t.wait_for([&] {
        std::string after = t.raw().substr(mark);
        size_t back = after.find("\e[?7h"), again = after.find("\e[?7l", back == std::string::npos ? 0 : back);
        return back != std::string::npos && again != std::string::npos &&
               after.find("\u2588", again) != std::string::npos && grid_shown(t);
    })) << diagnostics(t);
    EXPECT_EQ(t.term_settings().c_lflag & ICANON, 0u) << diagnostics(t);
    std::string after = t.raw().substr(mark);
    EXPECT_LT(after.find("\e[?7h"), 64u) << "nothing drawn before the terminal is given back";
    EXPECT_EQ(after.find("\e[?7h", after.find("\e[?7h") + 1), std::string::npos) << "given back once";
    EXPECT_EQ(t.scrollback().size(), scrollback) << "nothing pushed into the scrollback";
    t.type("q");
    ASSERT_TRUE(t.wait_text(24, "keys: 1071")) << "Ctrl+Z was no key";
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(terminal_host, continued_after_a_stop_it_sets_the_terminal_up_and_redraws) {
    vterm_terminal t;
    t.start(probe, {"grid", "wait"});
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    // What a shell does while a job is stopped: its own settings, its own output.
    t.set_term_settings(t.settings_at_start());
    t.print_before("\e[H\e[2J$ fg\r\n");
    ASSERT_FALSE(grid_shown(t));
    t.signal(SIGCONT);
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    EXPECT_EQ(t.term_settings().c_lflag & ICANON, 0u);
    t.type("x");
    EXPECT_EQ(t.wait_exit(), 0);
}

// Started in the background of a job control shell: it stops as it takes
// the terminal, and fg sets the terminal up and draws once.
TEST(terminal_host, started_in_the_background_it_waits_for_fg_and_draws_once) {
    vterm_terminal t({.job_control = true, .in_background = true});
    t.start(probe, {"grid", "keys:1"});
    ASSERT_TRUE(t.wait_for([&] { return t.stopped(); })) << diagnostics(t);
    auto prompts = [&] { return count(t.raw(), zm_term_test::shell_prompt); };
    // fg continues it only once the shell has seen it stop, which the shell
    // tells before a prompt: an empty command at each prompt until it has.
    size_t typed_at = 0;
    ASSERT_TRUE(t.wait_for([&] {
        if (t.raw().find("Stopped") != std::string::npos) return true;
        if (size_t now = prompts(); now > typed_at) typed_at = now, t.type(":\r");
        return false;
    })) << diagnostics(t);
    t.type("fg\r");
    ASSERT_TRUE(t.wait_for([&] { return grid_shown(t); })) << diagnostics(t);
    t.type("q");
    // On the alternate screen, or (once it ended) below the shell's lines.
    ASSERT_TRUE(t.wait_for([&] { return t.screen_text().find("keys: 1071") != std::string::npos; })) << diagnostics(t);
    EXPECT_EQ(count(t.raw(), "\e[?7l"), 1u) << "set up and drawn once";
    EXPECT_EQ(t.wait_exit(), 0);
}

// The end of a run in a terminal of exactly 25 rows: the last screen stays
// as it was, the prompt comes at the cursor where it stands in the first
// column below every row with text, else on the row after the lower of the
// cursor and the last row with text, and the screen scrolls only when that
// is past the last row. The same with the alternate screen (the last screen
// drawn again on the normal one) and without (the Linux console).
TEST(terminal_host, the_end_of_a_run_places_the_prompt_by_the_last_text_and_the_cursor) {
    struct {
        const char *name;
        std::vector<std::string> args;
        int prompt_row;
        int first_row_after;  // the screen row that holds what the program put on its row 0
    } cases[] = {
        {"closing_notice", {"text:0:top", "text:13:Thank you.", "cursor:14:0", "wait"}, 14, 0},
        {"cursor_above_the_text", {"text:0:top", "text:11:The end.", "cursor:9:0", "wait"}, 12, 0},
        {"ctrl_break_mark", {"text:0:^C", "cursor:1:0", "wait"}, 1, 0},
        {"cursor_below_the_text", {"text:0:top", "cursor:20:5", "wait"}, 21, 0},
        {"full_screen", {"text:0:top", "text:24:bottom", "cursor:3:0", "wait"}, 24, -1},
    };
    for (const char *term : {"xterm-256color", "linux"})
        for (const auto &c : cases) {
            vterm_terminal t({.rows = 25, .cols = 80, .env = {{"TERM", term}}});
            t.start(probe, c.args);
            ASSERT_TRUE(t.wait_for([&] { return t.row_text(0) == c.args[0].substr(7); })) << c.name << diagnostics(t);
            std::vector<std::string> before;
            for (int r = 0; r < 25; ++r) before.push_back(t.row_text(r));
            t.type("x");
            ASSERT_EQ(t.wait_exit(), 0) << c.name;
            EXPECT_EQ(t.cursor(), std::pair(c.prompt_row, 0)) << c.name << " " << term;
            int shift = c.first_row_after < 0 ? 1 : 0;  // scrolled once
            for (int r = shift; r < 25; ++r)
                EXPECT_EQ(t.row_text(r - shift), before[size_t(r)]) << c.name << " " << term << " row " << r;
            if (shift) EXPECT_EQ(t.scrollback().back(), before[0]) << c.name << " " << term;
        }
}

// Without an alternate screen (the Linux console), a resize never
// overwrites or scrolls away the lines from before the run, in a terminal that leaves them in its scrollback and in one that pulls
// them back onto the screen when it grows (the PC then stands below them).
struct resize_step {
    int rows, cols;
    int top;      // the terminal row the PC's first row (or the request to grow) is then on
    int own = 0;  // rows of the run's own pushed into the scrollback after the shell's lines
};
struct resize_case {
    const char *name;
    bool pulls_back;
    std::vector<resize_step> steps;
};

TEST(terminal_host, a_resize_keeps_the_lines_above_the_run) {
    const std::vector<std::string> shell = {"first line", "second line", "$ term_probe"};
    const resize_case cases[] = {
        {"shrink_and_grow_back", false, {{28, 100, 0}, {30, 100, 0}}},
        {"grow_pulling_lines_back", true, {{33, 100, 3}}},
        {"grow_past_what_the_scrollback_has", true, {{31, 100, 1}, {40, 100, 3}}},
        {"grow_then_shrink_below_them", true, {{33, 100, 3}, {27, 100, 2}, {25, 100, 0}}},
        {"grow_then_too_narrow_and_back", true, {{33, 100, 3}, {33, 60, 3}, {33, 100, 3}}},
        // The cursor is on the last row: the rows above it go into the scrollback,
        // and come back first.
        {"too_low_then_grow_pulling_back", true, {{20, 100, 0, 5}, {31, 100, 3}}},
        {"too_low_then_grow_a_little", true, {{20, 100, 0, 5}, {27, 100, 2}, {30, 100, 3}}},
    };
    for (const resize_case &c : cases) {
        terminal_options o;
        o.pulls_back_scrollback = c.pulls_back;
        o.env = {{"TERM", "linux"}};
        vterm_terminal t(o);
        t.print_before("first line\r\nsecond line\r\n$ term_probe\r\n");
        // The cursor on the last row, where a shrinking terminal keeps it in view.
        t.start(probe, {"text:0:mine", "cursor:24:0", "keys:1"});
        ASSERT_TRUE(t.wait_for([&] {
            return t.row_text(0) == "mine" && t.cursor() == std::pair(24, 0) && t.raw().ends_with("\e[?2026l");
        })) << c.name << diagnostics(t);
        int top = 0;
        for (const resize_step &step : c.steps) {
            size_t mark = t.raw().size();
            t.resize(step.rows, step.cols);
            top = step.top;
            bool fits = step.rows >= 25 && step.cols >= 80;
            // The host asks where the cursor went, then draws there.
            ASSERT_TRUE(t.wait_for([&] {
                size_t asked = t.raw().find("\e[6n", mark);
                return asked != std::string::npos && t.raw().find(fits ? "\e[?2026l" : "Please enlarge", asked) != std::string::npos;
            })) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
            EXPECT_TRUE(t.row_text(top).starts_with(fits ? "mine" : "Please enlarge")) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
            // What was above the run: the scrollback, then the rows above the PC.
            std::vector<std::string> history = t.scrollback();
            for (int r = 0; r < top; ++r) history.push_back(t.row_text(r));
            ASSERT_EQ(history.size(), shell.size() + size_t(step.own)) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
            history.resize(shell.size());
            EXPECT_EQ(history, shell) << c.name << " " << step.rows << "x" << step.cols << "\n" << diagnostics(t);
        }
        t.type("q");
        ASSERT_EQ(t.wait_exit(), 0) << c.name;
        // The prompt below the PC; a terminal with no row for it scrolls once.
        int rows = c.steps.back().rows, shift = top + 25 >= rows ? 1 : 0;
        EXPECT_TRUE(t.row_text(top + 24 - shift).starts_with("keys: 1071")) << c.name << diagnostics(t);
        EXPECT_EQ(t.cursor(), std::pair(top + 25 - shift, 0)) << c.name;
        EXPECT_EQ(top - shift >= 0 ? t.row_text(top - shift) : t.scrollback().back(), "mine") << c.name;
        EXPECT_EQ(t.raw().find("\e[2J"), std::string::npos) << c.name;
    }
}

// On the alternate screen, under a job control shell: shell lines above the
// run, Ctrl+Z and fg three times with resizes between (shorter than 25 and
// back, grow and shrink, narrower than 80 and back), then the end. The
// history holds each shell line once and in order, then the last screen
// once, then the prompt on the row after it; no other copy of any PC row
// anywhere.
TEST(terminal_host, the_alternate_screen_leaves_one_history_through_stops_resizes_and_the_end) {
    vterm_terminal t({.pulls_back_scrollback = true, .job_control = true});
    t.print_before("first line\r\nsecond line\r\n");
    // The PC's rows are told by glyphs that the shell's lines (the command
    // line among them) do not hold.
    const std::string mine = "\u263a", middle = "\u263b";
    t.start(probe, {"cell:0:0:01:07", "cell:12:0:02:07", "cursor:24:0", "keys:1"});
    ASSERT_TRUE(t.wait_text(12, middle)) << diagnostics(t);
    size_t mark = t.raw().size();
    // Resized while the PC is on the alternate screen, the test terminal
    // keeps of the shell's screen only the rows and columns within the new
    // size (its saved cursor row stays as it was): shell lines below a
    // shorter size would be lost by the terminal, not the host. So the short
    // size comes while the shell has printed 10 rows, each later height holds
    // every row printed before it, and the narrow one, after the last shell
    // line, only cuts lines.
    const std::pair<int, int> sizes[] = {{20, 100}, {30, 100}, {34, 100}, {26, 90}, {30, 60}, {30, 100}};
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        t.type("\x1a");
        ASSERT_TRUE(t.wait_for([&] { return count(t.raw().substr(mark), "Stopped") == size_t(round + 1); })) << diagnostics(t);
        ASSERT_TRUE(t.wait_for([&] { return t.row_text(t.cursor().first).starts_with("zm$"); })) << diagnostics(t);
        EXPECT_EQ(t.screen_text().find(middle), std::string::npos) << "the shell's screen is back" << diagnostics(t);
        t.type("fg\r");
        ASSERT_TRUE(t.wait_text(12, middle)) << round << diagnostics(t);
        for (int k = 0; k < 2; ++k) {
            auto [rows, cols] = sizes[2 * round + k];
            t.resize(rows, cols);
            bool fits = rows >= 25 && cols >= 80;
            ASSERT_TRUE(t.wait_for([&] { return fits ? t.row_text(12) == middle && t.row_text(0) == mine
                                                     : t.row_text(0).starts_with("Please enlarge"); }))
                << rows << "x" << cols << diagnostics(t);
        }
    }
    EXPECT_EQ(t.raw().find("\e[6n", mark), std::string::npos) << "no question where the cursor went";
    t.type("q");
    ASSERT_EQ(t.wait_exit(), 0) << diagnostics(t);
    std::vector<std::string> history = t.scrollback();
    for (int r = 0; r < 30; ++r) history.push_back(t.row_text(r));
    auto at = [&](std::string_view what) {
        std::vector<size_t> found;
        for (size_t i = 0; i < history.size(); ++i)
            if (history[i].find(what) != std::string::npos) found.push_back(i);
        return found;
    };
    std::string all;
    for (const auto &line : history) all += line + "\n";
    ASSERT_EQ(at("first line").size(), 1u) << all;
    ASSERT_EQ(at("second line").size(), 1u) << all;
    ASSERT_EQ(at(mine).size(), 1u) << all;
    ASSERT_EQ(at(middle).size(), 1u) << all;
    ASSERT_EQ(at("keys: 1071").size(), 1u) << all;
    EXPECT_EQ(at("Please enlarge").size(), 0u) << all;
    EXPECT_EQ(at("Stopped").size(), size_t(rounds)) << all;
    EXPECT_EQ(at("zm$ fg").size(), size_t(rounds)) << all;
    size_t top = at(mine)[0];
    EXPECT_LT(at("second line")[0], top) << all;
    EXPECT_LT(at("Stopped").back(), top) << all;
    if (!at("zm$ fg").empty()) EXPECT_LT(at("zm$ fg").back(), top) << all;
    EXPECT_EQ(at(middle)[0], top + 12) << all;
    EXPECT_EQ(at("keys: 1071")[0], top + 24) << all;
    // The prompt's row (where the harness's "exit" may echo before the prompt).
    EXPECT_TRUE(history[top + 25].starts_with("zm$") || history[top + 25] == "exit $?") << all;
}

}  // namespace
