// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens.h"

#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "headless.h"
#include "keys.h"

namespace zephrin_issue {

namespace fs = std::filesystem;

namespace {

// How long a program may take to wait for a key or end by itself, and below, how long it may take
// to end after that.
constexpr auto settle_limit = std::chrono::seconds(20);
constexpr auto end_limit = std::chrono::seconds(10);
constexpr uint8_t error_box_attr = 0x4F;  // the display programs' error screen: white on red

// The words in the error screen's box, its frame and its last line left out.
std::string error_text(const pc::snapshot &s) {
    std::string text;
    for (int r = 0; r < pc::text_rows; ++r) {
        std::string row;
        for (int c = 0; c < pc::text_columns; ++c) {
            const pc::cell &cell = s.text[r][c];
            uint8_t ch = cell.ch;
            // The attribute picks out the box, and the range of printable ASCII drops the
            // line-drawing characters of its frame.
            if (cell.attr == error_box_attr && ch >= 0x20 && ch < 0x7F) row += char(ch);
        }
        size_t a = row.find_first_not_of(' '), b = row.find_last_not_of(' ');
        if (a == std::string::npos) continue;
        row = row.substr(a, b - a + 1);
        if (row == "Press any key to return.") continue;
        text += (text.empty() ? "" : " ") + row;
    }
    return text;
}

}  // namespace

// Made absolute because a link's relative target would be looked up from the scratch directory and
// not from the current one.
scratch_dir::scratch_dir(const fs::path &issue) : issue_(fs::absolute(issue)) {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "zephrin-issue-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string. When it fails path_ stays
    // empty and ok() is false.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);  // links, never what they point to
}

void scratch_dir::link(const std::string &name) {
    std::error_code ec;
    // is_symlink looks at the link itself, not its target. One scratch directory serves many calls
    // of show(), so the same program is often linked already.
    if (!fs::is_symlink(path_ / name, ec)) fs::create_symlink(issue_ / name, path_ / name, ec);
}

shown show(scratch_dir &dir, const std::string &program, const std::string &file, bool quit) {
    shown out;
    dir.link(program);
    if (!file.empty()) dir.link(file);
    pc::headless_run run;
    std::vector<std::string> args;
    if (!file.empty()) args.push_back(file);
    if (!run.start(dir.path(), program, args)) {
        out.failure = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return out;
    }
    out.started = true;
    auto settled = run.wait_idle(settle_limit);
    // Taken before Esc is typed, because the program may change the screen as it ends. On a
    // timeout the caller still gets this picture.
    out.screen = std::make_unique<pc::snapshot>(run.pc.take_snapshot());
    if (settled == pc::headless_run::outcome::timed_out) {
        out.failure = program + " neither waited for a key nor ended";
        return out;
    }
    if (settled == pc::headless_run::outcome::idle) {
        out.waited = true;
        if (!quit) return out;  // the run ends with this object
        run.type_key(*pc::key_by_name("esc"));
    }
    int code = run.wait_exit(end_limit);
    if (code == 0) return out;
    // The program's own message comes first, as it says more than a number. Without one the code
    // decides: negative for no end in time, above 128 for a signal (139 is 128 + 11, signal 11),
    // otherwise a plain exit code.
    std::string box = error_text(*out.screen);
    if (!box.empty())
        out.failure = program + " says: " + box;
    else if (code < 0)
        out.failure = program + " did not end after Esc";
    else if (code > 128)
        out.failure = program + " ended by a signal: " + strsignal(code - 128);
    else
        out.failure = program + " ended with exit code " + std::to_string(code);
    return out;
}

}  // namespace zephrin_issue
