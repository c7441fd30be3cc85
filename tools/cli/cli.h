// SPDX-License-Identifier: GPL-3.0-or-later
// The manners every command shares, as GNU's commands have them: --help on
// standard output with exit code 0, --version with the licence and the
// third-party notice, and a wrong command line told on standard error with
// exit code 2.
#pragma once

#include <string_view>

namespace zm_cli {

struct command {
    const char *name;  // as the person types it
    const char *help;  // the whole --help text: usage lines first, then options
};

// --help and --version end the program (exit code 0); anything else returns
// for the command's own parsing.
void help_or_version(const command &c, std::string_view arg);

// "NAME: WHY" and where to find help, on standard error; exit code 2.
[[noreturn]] void usage_error(const command &c, std::string_view why);
// An option the command does not know, or one that lacks its value.
[[noreturn]] void bad_option(const command &c, std::string_view option);

}  // namespace zm_cli
