// SPDX-License-Identifier: GPL-3.0-or-later
// A caller's visit, step by step, as the door tests and the SSH test make it:
// the title, the main menu, an article, the application form, the way out.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "pc_run.h"
#include "vterm_terminal.h"

namespace zm_door_test {

using zm_term_test::vterm_terminal;
using zm_test::no_processes_in;
using zm_test::processes_in;

namespace fs = std::filesystem;

// The sysop's folders for a test: applications and working copies.
struct sysop {
    fs::path top, apps, work;
    sysop() {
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
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read(const std::string &name) const {
        std::ifstream f(apps / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::vector<std::string> door_args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {"--apps", apps.string(), "--work", work.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(ZM_ISSUE_DIR);
        return a;
    }
};


inline void expect_nothing_left(const sysop &s) {
    EXPECT_TRUE(no_processes_in(s.work));
    EXPECT_TRUE(fs::is_empty(s.work)) << "the working copy is removed";
}

inline const std::regex app_name(R"(\d{8}-\d{6}-([A-Za-z0-9_-]+?)(-\d+)?\.APP)");

inline bool screen_has(const vterm_terminal &t, const std::string &text) { return t.screen_text().find(text) != std::string::npos; }

// Limits for a step of a visit: many callers at once over SSH share a busy
// machine, so a step may take long; only a fault makes the wait run out.
inline constexpr std::chrono::seconds step_limit{90};

inline bool wait_screen(vterm_terminal &t, const std::string &text) {
    return t.wait_for([&] { return screen_has(t, text); }, step_limit);
}

inline constexpr char main_menu_keys[] = "[A-I, Q]";

inline void to_main_menu(vterm_terminal &t) {
    t.type(" ");  // leaves the title picture, whenever the reader looks
    ASSERT_TRUE(wait_screen(t, main_menu_keys)) << t.screen_text();
}

inline const char *const prompts[] = {
    "BBS Name: ", "BBS Phone Number: ", "Maximum BBS Speed: ", "BBS Hours: ", "SysOp's Alias: ",
    "SysOp's Real Name: ", "SysOp's Voice Phone: ", "Street Address: ", "City: ", "State: ",
    "WWIVnet Address (if you have one): ", "ICEnet Address (if you have one): ", "Can you call Long Distance? (Y/N)",
};

inline std::vector<std::string> answers_for(const std::string &tag) {
    return {"Board " + tag, "555-0100", "14.4k", "24 hours", "Owl " + tag, "Pat " + tag, "555-0199",
            "1 Example Street", "Exampleton", "ST", "", "", "y"};
}

// The form asks `prompt` on the cursor's line.
inline bool wait_prompt(vterm_terminal &t, const std::string &prompt) {
    return t.wait_for([&] {
        auto [row, col] = t.cursor();
        std::string line = t.row_text(row);
        return line.rfind(prompt.substr(0, prompt.find_last_not_of(' ') + 1), 0) == 0 && col == int(prompt.size());
    }, step_limit);
}

// Each answer once its question is there: the PC takes 64 keys ahead.
inline void answer(vterm_terminal &t, const std::vector<std::string> &answers) {
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(wait_prompt(t, prompts[i])) << prompts[i] << "\n" << t.screen_text();
        t.type(answers[i] + "\r");
    }
}

// From the main menu through the form and back to the main menu.
inline void send_application(vterm_terminal &t, const std::string &tag) {
    t.type("e");
    answer(t, answers_for(tag));
    ASSERT_TRUE(wait_screen(t, "Press any key to continue")) << t.screen_text();
    t.type(" ");
    ASSERT_TRUE(wait_screen(t, main_menu_keys)) << t.screen_text();
}

inline void leave(vterm_terminal &t) {
    t.type("q");
    ASSERT_TRUE(wait_screen(t, "Quit?")) << t.screen_text();
    t.type("y ");  // yes, and a key for the farewell screen
}


// Into article A and one page on, then back to the main menu.
inline void read_article(vterm_terminal &t) {
    t.type("a");
    ASSERT_TRUE(wait_screen(t, "Lines 1-24 of")) << t.screen_text();
    t.type("\x1b[6~");  // PgDn
    ASSERT_TRUE(wait_screen(t, "Lines 25-")) << t.screen_text();
    t.type("\x1b");
    ASSERT_TRUE(wait_screen(t, main_menu_keys));
}

}  // namespace zm_door_test
