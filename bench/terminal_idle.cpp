// SPDX-License-Identifier: GPL-3.0-or-later
// Bench child: the first program in a terminal, a screen drawn, then a key
// wait: what a reader at a menu is. With "picture": mode 0x13, a colour table
// and all 64,000 pixels set one service at a time, as the title picture is
// drawn, then the key wait.
#include <cstring>
#include <string_view>

#include "pc.h"

int main(int argc, char **argv) {
    pc::machine &m = pc::current();
    if (argc > 1 && std::strcmp(argv[1], "picture") == 0) {
        m.set_mode(pc::mode_graphics_256);
        for (int c = 0; c < 256; ++c) m.set_dac(uint8_t(c), {uint8_t(c & 63), uint8_t((c >> 2) & 63), uint8_t(63 - (c & 63))});
        for (int y = 0; y < pc::graphics_height; ++y)
            for (int x = 0; x < pc::graphics_width; ++x) m.store_pixel(uint16_t(y * pc::graphics_width + x), uint8_t((x ^ y) & 0xFF));
    } else {
        constexpr std::string_view text = "ready";
        for (size_t i = 0; i < text.size(); ++i) m.write_cell(0, int(i), {uint8_t(text[i]), 0x1F});
    }
    m.read_key();
    return 0;
}
