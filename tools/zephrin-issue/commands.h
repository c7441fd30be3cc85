// SPDX-License-Identifier: GPL-3.0-or-later
// The commands new, check and sheet (text is article.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zephrin_issue {

// The problems of an issue directory, one line each: "FILE: what is wrong".
std::vector<std::string> check_issue(const std::filesystem::path &dir);

// A new issue directory that runs at once; false with `error` set.
bool new_issue(const std::filesystem::path &dir, std::string &error);

// Every screen of the issue in one picture; problems on the way go to `notes`.
bool issue_sheet(const std::filesystem::path &dir, const std::string &png, std::vector<std::string> &notes,
                 std::string &error);

}  // namespace zephrin_issue
