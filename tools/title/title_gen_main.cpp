// SPDX-License-Identifier: GPL-3.0-or-later
// title-gen OUT: draws the issue's own title picture into OUT (.cpp, .bin or .png).
#include <cstdio>
#include <string>

#include "cli.h"
#include "title_art.h"

namespace {

const zm_cli::command command{"title-gen",
    "usage: title-gen OUT.cpp|OUT.bin|OUT.png\n"
    "Draws the issue's own title picture.\n"
    "  --help, --version\n"};

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        zm_cli::help_or_version(command, argv[i]);
        if (argv[i][0] == '-' && argv[i][1] != '\0') zm_cli::bad_option(command, argv[i]);
    }
    if (argc != 2) zm_cli::usage_error(command, "one output file is needed");
    std::string error;
    if (!title::write_picture(title::make_title_art(), argv[1], error)) {
        std::fprintf(stderr, "title-gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
