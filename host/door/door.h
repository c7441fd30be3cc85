// SPDX-License-Identifier: GPL-3.0-or-later
// The door: one caller's visit to the issue, from the caller's connection
// to the reader's run and back, and the applications it leaves.
#pragma once

#include <string>

namespace door {

enum class sandbox_mode { automatic, on, off };

struct settings {
    std::string drop;         // a drop file, or empty
    std::string apps = ".";   // where the applications go
    std::string work;         // where the copies are made
    std::string issue;        // the issue directory
    std::string log;          // a line per visit, or empty
    int limit_seconds = 0;    // 0: none
    int idle_seconds = 600;   // 0: none
    bool telnet = false;      // telnet on the standard streams
    sandbox_mode sandbox = sandbox_mode::automatic;
};

// Runs the visit; returns the door's exit status (the reader's when it
// quits, 2 for what the door could not use, said on standard error).
int run_visit(const settings &s);

}  // namespace door
