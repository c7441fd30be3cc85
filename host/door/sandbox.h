// SPDX-License-Identifier: GPL-3.0-or-later
// A caller's run in a sandbox of bubblewrap's: the system read-only, the
// caller's own copy of the issue the only place that can be written, a
// /tmp of its own, no home, no other caller's copy, no network and no
// process outside it in sight.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace door {

constexpr char bwrap_path[] = "/usr/bin/bwrap";

// bwrap's arguments before the program to run in `copy` (its working directory).
std::vector<std::string> sandbox_arguments(const std::filesystem::path &copy);

// Whether the sandbox can be made here (bwrap is there and the kernel lets
// it make namespaces): it runs `true` in one.
bool sandbox_works(const std::filesystem::path &copy);

}  // namespace door
