// SPDX-License-Identifier: GPL-3.0-or-later
// title-convert IN.png OUT: turns a PNG into the title picture, written to OUT
// (.cpp, .bin or .png).
#include <cstdio>
#include <string>

#include "cli.h"
#include "title_convert.h"

namespace {

const zm_cli::command command{"title-convert",
    "usage: title-convert IN.png OUT.cpp|OUT.bin|OUT.png\n"
    "Turns a PNG into the reader's title picture: scaled, quantized into its palette, dithered.\n"
    "  --help, --version\n"};

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        zm_cli::help_or_version(command, argv[i]);
        if (argv[i][0] == '-' && argv[i][1] != '\0') zm_cli::bad_option(command, argv[i]);
    }
    if (argc != 3) zm_cli::usage_error(command, "an input and an output file are needed");
    title::picture pic;
    std::string error;
    if (!title::convert_png_file(argv[1], pic, error) || !title::write_picture(pic, argv[2], error)) {
        std::fprintf(stderr, "title-convert: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
