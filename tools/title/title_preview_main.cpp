// SPDX-License-Identifier: GPL-3.0-or-later
// title-preview OUT.png [--square | --icon N]: the reader's built-in title
// picture as a PNG, through its palette, 640 x 480 (4:3) or 640 x 400 with
// --square; or the window's icon from it, N x N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "title_data.h"
#include "title_image.h"

namespace {

const zm_cli::command command{"title-preview",
    "usage: title-preview OUT.png [--square | --icon N]\n"
    "Writes the reader's built-in title picture as a PNG, 640 x 480 (4:3).\n"
    "  --square  640 x 400, one pixel for each of the picture's\n"
    "  --icon N  an icon of N x N pixels (16 to 1024): the middle of the picture\n"
    "  --help, --version\n"};

}  // namespace

int main(int argc, char** argv)
{
    const char* out = nullptr;
    bool square = false;
    // Zero means that no icon was asked for; a valid size is at least 16.
    int icon = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        zm_cli::help_or_version(command, a);
        if (a == "--square") square = true;
        else if (a == "--icon" && i + 1 < argc) {
            // Text that is not a number gives 0 and fails the range check below. An --icon without
            // a value after it never gets here and is reported as a bad option.
            icon = std::atoi(argv[++i]);
            if (icon < 16 || icon > 1024) zm_cli::usage_error(command, "--icon: a size from 16 to 1024");
        }
        else if (a.size() > 1 && a[0] == '-') zm_cli::bad_option(command, a);
        else if (!out) out = argv[i];
        else zm_cli::usage_error(command, "one output file only");
    }
    if (!out) zm_cli::usage_error(command, "no output file");
    title::picture pic;
    // Each half is 100 rows of 320 pixels, 32000 bytes, so the lower half continues straight after
    // the upper one. The palette is 256 entries of three bytes.
    std::memcpy(pic.pixels.data(), title_blocks.title_upper_half, 32000);
    std::memcpy(pic.pixels.data() + 32000, title_blocks.title_lower_half, 32000);
    std::memcpy(pic.palette.data(), title_blocks.title_palette, 768);
    std::string error;
    // The icon takes precedence: if --square is given as well, it has no effect.
    if (icon ? !title::write_icon_png(pic, out, icon, error) : !title::write_preview_png(pic, out, square, error)) {
        std::fprintf(stderr, "title-preview: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
