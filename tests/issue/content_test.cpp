// SPDX-License-Identifier: GPL-3.0-or-later
// The assembled issue in build/issue: everything the reader starts or names
// is there, each menu screen offers the keys its menu takes and no others, and
// every article opens in the program the reader shows it with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ansi_renderer.h"
#include "pc_run.h"

namespace {

namespace fs = std::filesystem;
using zm_test::pc_run;

// Checks the assembled issue directory against two tables: the programs the reader runs with their
// files, and the keys of each menu. One test looks at the files on disk. Another renders each menu
// in memory and compares the keys drawn on it, and those listed in its prompt, with the table. The
// last starts the issue's own programs, each on a copy of its file, and looks at the screen and
// the exit code. The tables feed parameterised tests, so a new row is a new test.
const fs::path issue_dir = ZM_ISSUE_DIR;

// What the reader's tables start: program and command tail.
struct run_entry {
    std::string_view program;
    std::string_view file;  // empty: no command tail
};
// A pair may stand here only once: run_name makes the test's name from it, and GoogleTest does not
// accept the same name twice.
constexpr run_entry reader_runs[] = {
    // main menu, quit question
    {"menu.com", "main.mnu"}, {"view.com", "zephrin.1"}, {"list.com", "zephrin.2"}, {"list.com", "zephrin.4"},
    {"list.com", "zephrin.6"}, {"fool.exe", ""},         {"bv.com", "bbs.0"},
    // movie menu
    {"menu.com", "movie.mnu"}, {"list.com", "movie.1"},  {"list.com", "movie.2"},  {"list.com", "movie.3"},
    // BBS list, page 1
    {"menu.com", "bbs.mnu"},   {"bv.com", "bbs.1"},      {"view.com", "bbs.2"},    {"view.com", "bbs.3"},
    {"bv.com", "bbs.4"},       {"bv.com", "bbs.5"},      {"view.com", "bbs.6"},    {"view.com", "bbs.7"},
    {"view.com", "bbs.8"},     {"bv.com", "bbs.9"},      {"view.com", "bbs.10"},   {"view.com", "bbs.11"},
    {"view.com", "bbs.12"},    {"view.com", "bbs.13"},   {"view.com", "bbs.14"},   {"view.com", "bbs.15"},
    // BBS list, page 2
    {"menu.com", "bbs2.mnu"},  {"view.com", "bbs2.1"},   {"view.com", "bbs2.2"},   {"bv.com", "bbs2.3"},
    {"bv.com", "bbs2.4"},      {"bv.com", "bbs2.5"},     {"bv.com", "bbs2.6"},     {"bv.com", "bbs2.7"},
    {"bv.com", "bbs2.8"},      {"bv.com", "bbs2.9"},     {"bv.com", "bbs2.10"},    {"view.com", "bbs.16"},
    // class file
    {"list.com", "class.dat"},
};

// The keys each menu's table takes.
struct menu_entry {
    std::string_view file;
    std::string_view keys;
};
// Every key is written out, without ranges; the order does not matter, as the test compares sets.
// The second BBS page has no K to O.
constexpr menu_entry menus[] = {
    {"main.mnu", "ABCDEFGHIQ"},
    {"movie.mnu", "ABCQ"},
    {"bbs.mnu", "ABCDEFGHIJKLMNOPQ"},
    {"bbs2.mnu", "ABCDEFGHIJPQ"},
};

// Binary, so that control bytes and line ends arrive unchanged. A file that cannot be opened gives
// an empty string, so a caller has to check for that itself.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(issue_directory, holds_everything_the_reader_starts_or_names) {
    std::vector<std::string> programs{"reader", "menu.com", "view.com", "list.com", "bv.com", "fool.exe"};
#if ZM_ISSUE_HAS_FORM
    programs.push_back("quor.exe");
#endif
    for (const auto &p : programs) {
        EXPECT_TRUE(fs::is_regular_file(issue_dir / p)) << p << " is missing from " << issue_dir;
        EXPECT_TRUE((fs::status(issue_dir / p).permissions() & fs::perms::owner_exec) != fs::perms::none) << p;
    }
    for (const auto &r : reader_runs) {
        // An empty name would make the path the directory itself, which is not a regular file.
        if (r.file.empty()) continue;
        EXPECT_TRUE(fs::is_regular_file(issue_dir / r.file)) << r.file << " is missing from " << issue_dir;
        EXPECT_GT(fs::file_size(issue_dir / r.file), 0u) << r.file;
    }
    EXPECT_FALSE(fs::exists(issue_dir / "README.md")) << "the notes on the files are not part of the issue";
}

// ---- menu screens ----

class counting_screen final : public ansi::pc_screen {
public:
    using pc_screen::pc_screen;
    // Counts and then scrolls as the base does, so the cells end up as they would on a plain
    // pc_screen.
    void scroll_up(uint8_t attr) override {
        ++scrolls;
        pc_screen::scroll_up(attr);
    }
    int scrolls = 0;
};

bool is_letter(uint8_t ch) { return ch >= 'A' && ch <= 'Z'; }

// A key label is a capital letter standing alone on a coloured field, " A ".
std::set<char> key_labels(const pc::machine &m) {
    std::set<char> keys;
    for (int r = 0; r < pc::text_rows; ++r)
        for (int c = 1; c + 1 < pc::text_columns; ++c) {
            pc::cell left = m.read_cell(r, c - 1), mid = m.read_cell(r, c), right = m.read_cell(r, c + 1);
            // The three background bits of a text attribute: 0x1F gives 0x10, a colour, while 0x07
            // gives 0, black, which makes no label.
            uint8_t bg = mid.attr & 0x70;
            // Blanks on the same background are needed on both sides, so the Q of "QUIT" on a
            // coloured bar is not taken for a key.
            if (is_letter(mid.ch) && bg != 0 && left.ch == ' ' && right.ch == ' ' && (left.attr & 0x70) == bg &&
                (right.attr & 0x70) == bg)
                keys.insert(char(mid.ch));
        }
    return keys;
}

// The prompt's list of keys, "[A-I, Q]".
std::set<char> prompt_keys(const std::string &screen) {
    std::set<char> keys;
    // The last bracket is taken, as the art above the prompt may hold others. When there is none,
    // the search for the closing one starts at npos and fails too, and the set stays empty.
    size_t open = screen.rfind('[');
    size_t close = screen.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return keys;
    std::string list = screen.substr(open + 1, close - open - 1);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!is_letter(uint8_t(list[i]))) continue;
        if (i + 2 < list.size() && list[i + 1] == '-' && is_letter(uint8_t(list[i + 2]))) {
            for (char k = list[i]; k <= list[i + 2]; ++k) keys.insert(k);
            i += 2;
        } else {
            keys.insert(list[i]);
        }
    }
    return keys;
}

// One byte for each cell and a line end after each row. It serves both the search for the prompt
// and the failure messages.
std::string screen_text(const pc::machine &m) {
    std::string s;
    for (int r = 0; r < pc::text_rows; ++r) {
        for (int c = 0; c < pc::text_columns; ++c) s += char(m.read_cell(r, c).ch);
        s += '\n';
    }
    return s;
}

class menu_screen : public testing::TestWithParam<menu_entry> {};

TEST_P(menu_screen, fits_the_screen_and_offers_exactly_its_keys) {
    const auto &menu = GetParam();
    std::string bytes = slurp(issue_dir / menu.file);
    // Stops here for a missing file, which would otherwise show up as a screen without keys.
    ASSERT_FALSE(bytes.empty()) << menu.file;
    pc::machine m = pc::machine::create();
    counting_screen screen(m);
    ansi::renderer r(screen);
    r.feed(bytes);
    EXPECT_EQ(screen.scrolls, 0) << "the screen scrolled: the menu is taller than 25 rows";

    std::set<char> want(menu.keys.begin(), menu.keys.end());
    // Equal sets are asked for, so a key too many fails just as a missing one does.
    EXPECT_EQ(key_labels(m), want) << screen_text(m);
    EXPECT_EQ(prompt_keys(screen_text(m)), want) << "the prompt's list of keys";
}

// "main.mnu" becomes "main"; a dot is not allowed in a GoogleTest name.
std::string menu_name(const testing::TestParamInfo<menu_entry> &info) {
    return std::string(info.param.file.substr(0, info.param.file.find('.')));
}

INSTANTIATE_TEST_SUITE_P(issue, menu_screen, testing::ValuesIn(menus), menu_name);

// ---- every run of the reader's tables, with the issue's own programs ----

class reader_run : public testing::TestWithParam<run_entry> {};

TEST_P(reader_run, shows_its_file_and_returns) {
    const auto &e = GetParam();
    pc_run run;
    run.install((issue_dir / e.program).string(), e.program);
    std::vector<std::string> args;
    if (!e.file.empty()) {
        run.write_file(e.file, slurp(issue_dir / e.file));
        args.emplace_back(e.file);
    }
    run.start(e.program, args);
    // A menu program draws and exits without waiting for a key, so its final screen is compared
    // with the renderer's, cell by cell. ASSERT ends the test at the first difference instead of
    // reporting every cell after it.
    if (e.program == "menu.com") {
        EXPECT_EQ(run.wait_exit(), 0) << "a menu returns at once";
        pc::machine m = pc::machine::create();
        ansi::pc_screen screen(m);
        ansi::renderer(screen).feed(run.read_file(e.file));
        for (int r = 0; r < pc::text_rows; ++r)
            for (int c = 0; c < pc::text_columns; ++c) ASSERT_EQ(run.at(r, c), m.read_cell(r, c)) << r << "," << c;
        return;
    }
    // The screen is read only once the program has settled, as it may still be drawing before
    // that.
    ASSERT_TRUE(run.wait_idle());
    std::string shown = run.screen_text();
    EXPECT_EQ(shown.find("Cannot open"), std::string::npos) << shown;
    EXPECT_NE(shown.find_first_not_of(" \n"), std::string::npos) << "a blank screen";
    run.key("pgdn");
    if (run.wait_idle()) run.key("esc");  // bv.com may have reached its end with the key
    // Holds for both ways out, by the escape key or at the end of the file.
    EXPECT_EQ(run.wait_exit(), 0);
}

std::string run_name(const testing::TestParamInfo<run_entry> &info) {
    std::string n = std::string(info.param.program) + "_" + std::string(info.param.file);
    // "bv.com" with "bbs.0" becomes "bv_com_bbs_0", and "fool.exe" without a file "fool_exe_". The
    // cast is there because isalnum is undefined for negative values, which a plain char can have.
    for (auto &c : n)
        if (!std::isalnum(uint8_t(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(issue, reader_run, testing::ValuesIn(reader_runs), run_name);

}  // namespace
