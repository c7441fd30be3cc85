// title-gen OUT: draws the issue's own title picture into OUT (.cpp, .bin or .png).
#include <cstdio>
#include <string>

#include "title_art.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: title-gen OUT.cpp|OUT.bin|OUT.png\n");
        return 2;
    }
    std::string error;
    if (!title::write_picture(title::make_title_art(), argv[1], error)) {
        std::fprintf(stderr, "title-gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
