// SPDX-License-Identifier: GPL-3.0-or-later
// The reader on a PC of the test's own, in a directory with the stub under
// the display programs' names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "pc_run.h"

namespace reader_test {

inline const std::vector<std::string> display_programs = {"menu.com", "view.com", "list.com",
                                                          "bv.com",   "quor.exe", "fool.exe"};
inline const std::string main_menu = "menu.com|main.mnu";

struct reader_run : zm_test::pc_run {
    explicit reader_run(const std::vector<std::string> &programs = display_programs) {
        install_stubs(programs);
        install("reader", "reader");
    }

    // Starts the reader and waits until it waits for the key at the picture.
    void begin() {
        start("reader");
        ASSERT_TRUE(wait_idle()) << "the reader ended at once";
    }

    // Types `keys`: characters as they are, "<name>" for a named key,
    // "<break>" for Ctrl-Break.
    void press(std::string_view keys) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == '<') {
                size_t end = keys.find('>', i);
                std::string_view name = keys.substr(i + 1, end - i - 1);
                if (name == "break")
                    ctrl_break();
                else
                    key(name);
                i = end;
            } else {
                key_word(pc::key_for_char(uint8_t(keys[i])));
            }
        }
    }

    // Presses `keys` and waits until the reader waits again; false when it ended.
    bool step(std::string_view keys) {
        press(keys);
        return wait_idle();
    }

    // The stub log's lines from `from` on.
    std::vector<std::string> log_from(size_t from) const {
        auto all = log();
        return from < all.size() ? std::vector<std::string>(all.begin() + long(from), all.end())
                                 : std::vector<std::string>{};
    }
};

// The characters of `keys` outside "<...>" in lower case.
inline std::string lower_case(std::string_view keys) {
    std::string out;
    bool in_name = false;
    for (char c : keys) {
        if (c == '<') in_name = true;
        if (c == '>') in_name = false;
        out += !in_name && c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    }
    return out;
}

}  // namespace reader_test
