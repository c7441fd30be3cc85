// SPDX-License-Identifier: GPL-3.0-or-later
// A program of the issue on a headless PC of its own, showing one file: the
// screen it settles on, and whether it showed an error. It runs in a scratch
// directory of links, so nothing it writes (a log, a file of its own) lands
// in the issue.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "pc.h"

namespace zephrin_issue {

class scratch_dir {
public:
    // Links to `issue`'s entries are made as they are asked for.
    explicit scratch_dir(const std::filesystem::path &issue);
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    bool ok() const { return !path_.empty(); }
    void link(const std::string &name);

private:
    std::filesystem::path issue_, path_;
};

struct shown {
    bool started = false;
    std::string failure;  // why it did not start, ended badly or hung; empty when all went well
    bool waited = false;  // it waited for a key (rather than ending)
    std::unique_ptr<pc::snapshot> screen;  // the screen when it settled
};

// Runs `program` with `file` (empty: no argument) until it waits for a key
// or ends, takes the screen, then, when `quit`, types Esc and waits for the
// end. An exit code other than 0, a signal or the error screen of the
// display programs is a failure, said in its own words.
shown show(scratch_dir &dir, const std::string &program, const std::string &file, bool quit);

}  // namespace zephrin_issue
