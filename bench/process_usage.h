// SPDX-License-Identifier: GPL-3.0-or-later
// What a process has cost so far, read from /proc: CPU ticks and context
// switches (every wake-up is one) over all its threads.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zm_bench {

struct usage {
    long ticks = 0;     // user + system, all threads
    long switches = 0;  // context switches, voluntary or not, all threads
};

inline usage usage_of(pid_t pid) {
    usage u;
    std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(t.path() / "stat");
        std::string line;
        std::getline(stat, line);
        size_t paren = line.rfind(')');
        if (paren == std::string::npos || line.size() < paren + 2) continue;
        std::istringstream fields(line.substr(paren + 2));
        std::string f;
        for (int i = 3; i <= 15 && fields >> f; ++i)
            if (i == 14 || i == 15) u.ticks += std::stol(f);
        std::ifstream status(t.path() / "status");
        for (std::string l; std::getline(status, l);)
            if (l.rfind("voluntary_ctxt_switches:", 0) == 0 || l.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                u.switches += std::stol(l.substr(l.find(':') + 1));
    }
    return u;
}

}  // namespace zm_bench
