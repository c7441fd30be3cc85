// title-preview OUT.png [--square]: the reader's built-in title picture as a
// PNG, through its palette, 640 x 480 (4:3) or 640 x 400 with --square.
#include <cstdio>
#include <cstring>
#include <string>

#include "title_data.h"
#include "title_image.h"

int main(int argc, char** argv)
{
    const bool square = argc == 3 && std::strcmp(argv[2], "--square") == 0;
    if (argc != 2 && !square) {
        std::fprintf(stderr, "usage: title-preview OUT.png [--square]\n");
        return 2;
    }
    title::picture pic;
    std::memcpy(pic.pixels.data(), title_blocks.title_upper_half, 32000);
    std::memcpy(pic.pixels.data() + 32000, title_blocks.title_lower_half, 32000);
    std::memcpy(pic.palette.data(), title_blocks.title_palette, 768);
    std::string error;
    if (!title::write_preview_png(pic, argv[1], square, error)) {
        std::fprintf(stderr, "title-preview: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
