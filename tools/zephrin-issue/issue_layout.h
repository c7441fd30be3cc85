// SPDX-License-Identifier: GPL-3.0-or-later
// What an issue directory holds, as the reader's tables name it: the menu
// screens, the articles, the farewell screen, title.txt, and the programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zephrin_issue {

enum class file_kind { menu, article, farewell, title };

struct issue_file {
    std::string name;     // in the issue directory
    std::string program;  // the program that shows it; empty for title.txt
    file_kind kind;
};

// Menus first, then the articles in the order of their menus, the farewell,
// and title.txt (the picture in words, for the text host).
std::vector<issue_file> issue_files();
// The reader and every program its tables run, each once.
std::vector<std::string> issue_programs();

// Where `new` takes the programs from: the built issue beside the tool's
// bin/ (build/issue), or the installed one (share/zephrin-monthly/issue-1).
// Empty, with `tried` saying where it looked, when neither is there.
std::filesystem::path programs_dir(std::string &tried);

}  // namespace zephrin_issue
