// SPDX-License-Identifier: GPL-3.0-or-later
#include "issue_layout.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "tables.h"

namespace zephrin_issue {

namespace fs = std::filesystem;

// Each file keeps the place its run has in every_run(), and the name is the run's tail as it
// stands.
std::vector<issue_file> issue_files() {
    std::vector<issue_file> files;
    for (const program_run &r : every_run()) {
        if (r.tail[0] == '\0') continue;  // a program run with no file
        // The program is compared before the file, so a run of the main menu's program is a menu
        // whatever its tail; what matches neither test is an article.
        file_kind kind = std::strcmp(r.program, main_menu_screen.program) == 0 ? file_kind::menu
                         : std::strcmp(r.tail, farewell.tail) == 0       ? file_kind::farewell
                                                                          : file_kind::article;
        files.push_back({r.tail, r.program, kind});
    }
    // No run names this one, so its program stays empty.
    files.push_back({"title.txt", "", file_kind::title});
    return files;
}

// A program may show many files, so the search lets in only its first run.
std::vector<std::string> issue_programs() {
    std::vector<std::string> programs{"reader"};
    for (const program_run &r : every_run())
        if (std::find(programs.begin(), programs.end(), r.program) == programs.end()) programs.emplace_back(r.program);
    return programs;
}

// The link gives the tool's real path, whatever the working directory: /usr/bin/zephrin-issue
// leads to /usr/issue, then /usr/share/zephrin-monthly/issue-1.
fs::path programs_dir(std::string &tried) {
    std::error_code ec;
    fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // The build tree, then the installed layout.
    const fs::path candidates[] = {bin.parent_path() / "issue", bin.parent_path() / "share/zephrin-monthly/issue-1"};
    tried.clear();
    for (const fs::path &dir : candidates) {
        if (fs::is_regular_file(dir / "reader", ec)) return dir;
        tried += (tried.empty() ? "" : ", ") + dir.string();
    }
    return {};
}

}  // namespace zephrin_issue
