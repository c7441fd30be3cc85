// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "notices.h"

namespace zm_cli {

namespace {

// Name, version, copyright and licence, then the notices.
std::string version_text(const char *name) {
    std::string t = std::string(name) + " (Zephrin Monthly) " + zm_notices::version + "\n";
    t += zm_notices::licence;
    t += "\n";
    t += zm_notices::third_party;
    return t;
}

}  // namespace

// Compares the whole argument, so "--help=x" or "-h" comes back to the caller as an ordinary word.
void help_or_version(const command &c, std::string_view arg) {
    if (arg == "--help") {
        std::fputs(c.help, stdout);
    } else if (arg == "--version") {
        std::fputs(version_text(c.name).c_str(), stdout);
    } else {
        return;
    }
    // Output to stdout is buffered, so a failed write may show only at the flush; ferror catches
    // one that failed earlier. Either gives exit code 1, as with a full disk.
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

void usage_error(const command &c, std::string_view why) {
    // A string_view need not end in a null byte, so the length goes along as the precision.
    std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", c.name, int(why.size()), why.data(),
                 c.name);
    std::exit(2);
}

void bad_option(const command &c, std::string_view option) {
    usage_error(c, "unknown option '" + std::string(option) + "', or it lacks its value");
}

}  // namespace zm_cli
