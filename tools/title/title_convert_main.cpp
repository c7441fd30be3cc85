// title-convert IN.png OUT: turns a PNG into the title picture, written to OUT
// (.cpp, .bin or .png).
#include <cstdio>
#include <string>

#include "title_convert.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: title-convert IN.png OUT.cpp|OUT.bin|OUT.png\n");
        return 2;
    }
    title::picture pic;
    std::string error;
    if (!title::convert_png_file(argv[1], pic, error) || !title::write_picture(pic, argv[2], error)) {
        std::fprintf(stderr, "title-convert: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
