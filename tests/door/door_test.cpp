// The door launcher with callers on pseudo-terminals read by libvterm: a
// whole visit (an article, an application, the way out), two applications in
// one visit, the time running out and the line dropping in the middle of the
// form; each time the applications in the sysop's folder, the working copy
// gone and no process of the run left.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vterm_terminal.h"

namespace {

namespace fs = std::filesystem;
using zm_term_test::terminal_options;
using zm_term_test::vterm_terminal;

// Each test builds a sysop, a throwaway tree with a folder for applications and one for work, and
// starts pcdoor in a terminal with arguments drawn from that tree. The helpers steer the visit by
// waiting until the expected text or question is on the screen before typing the next key. Once
// the program has ended, the tests turn from the screen to the tree and to /proc. The sysop is
// declared ahead of any terminal, so its folders are removed only after the terminal is destroyed.
struct sysop {
    fs::path top, apps, work;
    sysop() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zm-door-XXXXXX";
        top = mkdtemp(tmpl);
        apps = top / "apps";
        work = top / "work";
        fs::create_directory(apps);
        fs::create_directory(work);
    }
    ~sysop() { fs::remove_all(top); }

    std::vector<std::string> applications() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(apps)) names.push_back(e.path().filename().string());
        // A directory is listed in no particular order; sorting makes the result the same for the
        // same set of names.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::string read(const std::string &name) const {
        std::ifstream f(apps / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The extra options go between the folders and the issue directory, which stays last:
    // {"--time", "4s"} gives --apps A --work W --time 4s ISSUE.
    std::vector<std::string> door_args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {"--apps", apps.string(), "--work", work.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(ZM_ISSUE_DIR);
        return a;
    }
};

// Processes whose working directory is under `dir`: what is left of a run.
std::vector<std::string> processes_in(const fs::path &dir) {
    std::vector<std::string> left;
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        // Process directories have numeric names; this also passes over "self", which would show
        // the test's own process under a second name.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::error_code ec;
        // A process may end between the listing and this read, or may not be ours to look at; the
        // error code turns that into a skip where the other overload would throw.
        fs::path cwd = fs::read_symlink(fs::path("/proc") / e->d_name / "cwd", ec);
        // The match is on the start of the path, so subdirectories count. A working directory that
        // was already removed reads as its path with " (deleted)" behind it and still matches.
        if (!ec && cwd.string().rfind(dir.string(), 0) == 0) left.push_back(e->d_name);
    }
    closedir(d);
    return left;
}

bool screen_has(const vterm_terminal &t, const std::string &text) { return t.screen_text().find(text) != std::string::npos; }

bool wait_screen(vterm_terminal &t, const std::string &text) {
    return t.wait_for([&] { return screen_has(t, text); });
}

constexpr char main_menu_keys[] = "[A-I, Q]";

void to_main_menu(vterm_terminal &t) {
    t.type(" ");  // leaves the title picture, whenever the reader looks
    // ASSERT_TRUE needs a function returning void and leaves only that function; the calling test
    // goes on with the failure recorded.
    ASSERT_TRUE(wait_screen(t, main_menu_keys)) << t.screen_text();
}

// In the order the form asks, matched by index with the answers. The blank at the end of a prompt
// counts, because wait_prompt takes the cursor column from the full length.
const char *const prompts[] = {
    "BBS Name: ", "BBS Phone Number: ", "Maximum BBS Speed: ", "BBS Hours: ", "SysOp's Alias: ",
    "SysOp's Real Name: ", "SysOp's Voice Phone: ", "Street Address: ", "City: ", "State: ",
    "WWIVnet Address (if you have one): ", "ICEnet Address (if you have one): ", "Can you call Long Distance? (Y/N)",
};

// One answer for each entry of prompts, in the same order; the two empty ones are questions passed
// with Enter alone. The tag makes applications of one visit distinguishable in the files.
std::vector<std::string> answers_for(const std::string &tag) {
    return {"Board " + tag, "555-0100", "14.4k", "24 hours", "Owl " + tag, "Pat " + tag, "555-0199",
            "1 Example Street", "Exampleton", "ST", "", "", "y"};
}

// The form asks `prompt` on the cursor's line.
bool wait_prompt(vterm_terminal &t, const std::string &prompt) {
    return t.wait_for([&] {
        auto [row, col] = t.cursor();
        std::string line = t.row_text(row);
        // The row is compared without the prompt's trailing blank, but the cursor must stand after
        // it: "BBS Name: " is looked for as "BBS Name:" with the cursor at column 10. Text already
        // typed moves the cursor on, so an answered question does not match.
        return line.rfind(prompt.substr(0, prompt.find_last_not_of(' ') + 1), 0) == 0 && col == int(prompt.size());
    });
}

// Each answer once its question is there: the PC takes 64 keys ahead.
void answer(vterm_terminal &t, const std::vector<std::string> &answers) {
    // Fewer answers than prompts are fine and leave the form at the next question; more would run
    // past the end of prompts.
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(wait_prompt(t, prompts[i])) << prompts[i] << "\n" << t.screen_text();
        t.type(answers[i] + "\r");
    }
}

// From the main menu through the form and back to the main menu.
void send_application(vterm_terminal &t, const std::string &tag) {
    t.type("e");
    answer(t, answers_for(tag));
    ASSERT_TRUE(wait_screen(t, "Press any key to continue")) << t.screen_text();
    t.type(" ");
    ASSERT_TRUE(wait_screen(t, main_menu_keys)) << t.screen_text();
}

void leave(vterm_terminal &t) {
    t.type("q");
    ASSERT_TRUE(wait_screen(t, "Quit?")) << t.screen_text();
    t.type("y ");  // yes, and a key for the farewell screen
}

void expect_nothing_left(const sysop &s) {
    EXPECT_TRUE(processes_in(s.work).empty());
    // is_empty throws for a missing directory, so the work folder itself has to outlive the run.
    EXPECT_TRUE(fs::is_empty(s.work)) << "the working copy is removed";
}

// The name part may itself hold dashes and digits, so it is matched lazily to leave a final
// counter to the second group: 12345678-123456-root-2.APP gives "root", where a greedy match would
// give "root-2".
const std::regex app_name(R"(\d{8}-\d{6}-([A-Za-z0-9_-]+?)(-\d+)?\.APP)");

TEST(door, a_visit_with_an_article_and_an_application) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args());
    to_main_menu(t);
    t.type("a");
    ASSERT_TRUE(wait_screen(t, "Lines 1-24 of")) << t.screen_text();
    t.type("\x1b[6~");  // PgDn
    ASSERT_TRUE(wait_screen(t, "Lines 25-")) << t.screen_text();
    // A lone Esc is also the first byte of sequences such as PgDn above; waiting for the menu
    // keeps the next key from following right behind it.
    t.type("\x1b");
    ASSERT_TRUE(wait_screen(t, main_menu_keys));
    send_application(t, "one");
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    EXPECT_TRUE(screen_has(t, "Zephrin Monthly provided as freeware from Quorvel")) << "the closing notice reaches the caller";

    auto apps = s.applications();
    // ASSERT rather than EXPECT, since apps[0] is used below.
    ASSERT_EQ(apps.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(apps[0], m, app_name)) << apps[0];
    // This expectation holds when the test is run under the root login.
    EXPECT_EQ(m[1].str(), "root") << "no drop file: the login's name";
    std::string app = s.read(apps[0]);
    EXPECT_NE(app.find("BBS Name: [Board one]"), std::string::npos) << app;
    expect_nothing_left(s);
}

TEST(door, every_application_of_a_visit_is_kept_under_its_own_name) {
    sysop s;
    char drop_path[] = "/tmp/zm-door-drop-XXXXXX";
    int fd = mkstemp(drop_path);
    // The seventh line is the alias. In the expected name the blank becomes one underscore and the
    // whole run "/../" becomes another, so no path separator gets into the file name.
    std::string drop = "2\r\n0\r\n115200\r\nExample BBS\r\n7\r\nPat Example\r\nNight Owl/../x\r\n50\r\n30\r\n1\r\n2\r\n";
    ASSERT_EQ(write(fd, drop.data(), drop.size()), ssize_t(drop.size()));
    close(fd);
    // Someone else's application in the issue is no caller's.
    vterm_terminal t;
    t.start("pcdoor", s.door_args({"--drop", drop_path}));
    to_main_menu(t);
    send_application(t, "first");
    send_application(t, "second");
    leave(t);
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    // The drop file lies outside the sysop's tree, so the destructor does not remove it.
    unlink(drop_path);

    auto apps = s.applications();
    ASSERT_EQ(apps.size(), 2u);
    std::string both;
    for (const auto &a : apps) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(a, m, app_name)) << a;
        EXPECT_EQ(m[1].str(), "Night_Owl_x") << "the drop file's alias, made safe";
        // The contents are joined so that the checks below do not depend on which file holds which
        // application.
        both += s.read(a);
    }
    EXPECT_NE(both.find("BBS Name: [Board first]"), std::string::npos);
    EXPECT_NE(both.find("BBS Name: [Board second]"), std::string::npos);
    expect_nothing_left(s);
}

TEST(door, the_run_ends_when_the_time_is_up) {
    sysop s;
    vterm_terminal t;
    t.start("pcdoor", s.door_args({"--time", "4s"}));
    // Both keys are sent at once, without waiting for the menu, because the four seconds are
    // already running.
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
    // Only two of the questions are answered; waiting for the third makes sure the line drops
    // while the form is asking.
    ASSERT_TRUE(wait_prompt(t, prompts[2]));
    t.hang_up();
    // Any result from zero up passes; the test does not fix the exit code of a dropped line.
    EXPECT_GE(t.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(s.applications().empty()) << "nothing was written";
    expect_nothing_left(s);
}

TEST(door, what_the_door_cannot_use_is_said_before_anything_runs) {
    sysop s;
    struct bad {
        std::vector<std::string> args;
        std::string says;
    };
    // Each row spoils one argument. The second passes a directory that exists but holds no issue,
    // so a check for mere existence would not be enough.
    const bad cases[] = {
        {{"--apps", (s.top / "missing").string(), ZM_ISSUE_DIR}, "cannot write applications into"},
        {{"--apps", s.apps.string(), s.top.string()}, "is not an issue"},
        {{"--drop", (s.top / "missing").string(), ZM_ISSUE_DIR}, "drop file"},
        {{"--time", "soon", ZM_ISSUE_DIR}, "not a duration"},
    };
    for (const auto &c : cases) {
        vterm_terminal t;
        t.start("pcdoor", c.args);
        // Code 2 tells a refused command line from a visit, which ends with 0; the reason is
        // looked for on standard error, not on the screen.
        EXPECT_EQ(t.wait_exit(), 2) << c.says;
        EXPECT_NE(t.stderr_text().find(c.says), std::string::npos) << t.stderr_text();
    }
    EXPECT_TRUE(fs::is_empty(s.work));
}

}  // namespace
