// SPDX-License-Identifier: GPL-3.0-or-later
// What the form's tests share: quor on a PC of the test's own, and the
// application file's rows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc_run.h"

namespace zm_form_test {

// The answers of the example application.
extern const std::vector<std::string> example_answers;

// The rows of a file that ends with CR LF, without their line ends.
std::vector<std::string> rows_of(const std::string &file);

std::string rtrim(std::string s);

// Rows 17 to 22: the return-address block in its two columns.
void expect_return_block(const std::vector<std::string> &rows);

struct quor_run : zm_test::pc_run {
    quor_run() { install("quor", "quor"); }
    ~quor_run() {
        for (auto &undo : cleanups) undo();
    }
    std::vector<std::function<void()>> cleanups;

    void begin(bool console = true) { start("quor", {}, console); }
    // Starts quor from the shell after `commands` (run in the directory).
    void begin_after(const std::string &commands) {
        start("/bin/sh", {"-c", commands + " && exec \"$0\"", (dir / "quor").string()});
    }
    // Text with named keys in angle brackets: "ab<left>c", "<break>".
    void send(std::string_view script);
    void answer(const std::vector<std::string> &answers) {
        for (const auto &a : answers) send(a + "\r");
    }
    uint32_t bells() const { return pc.take_snapshot().bell_seq; }
};

// Row 5 of the file: the BBS name's row, and the one after it when the tab
// had to break it.
std::vector<std::string> bbs_name_rows(quor_run &r);

}  // namespace zm_form_test
