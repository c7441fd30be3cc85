// SPDX-License-Identifier: GPL-3.0-or-later
// A program for the window host's tests: window_probe REPORT SCENE
//
// Draws SCENE on its PC ("text": colours, line drawing, a blinking cell and a
// half-block cursor; "picture": mode 0x13 with its own colours; "quiet": a
// blank screen, no cursor; "bell": the PC's beep), then reads
// keys, each one's character shown in the bottom right cell. REPORT (a FIFO,
// or "-" for none) gets "ready" once the host has drawn the scene, then one
// line with the hexadecimal key word per key. Alt+Q ends it with exit code 7.
#include <cstdio>
#include <cstring>
#include <string>

#include "pc.h"

namespace {

void draw_text(pc::machine &m) {
    for (int row = 0; row < pc::text_rows; ++row)
        for (int col = 0; col < pc::text_columns; ++col) {
            auto ch = uint8_t((row * pc::text_columns + col) % 256);
            auto attr = uint8_t((row % 8) << 4 | (col % 16));
            m.write_cell(row, col, {ch, attr});
        }
    const char *words = "Zephrin \xC4\xC4\xC2\xC4\xC4 \xB3\xDB\xB0";
    for (int i = 0; words[i]; ++i) m.write_cell(3, 10 + i, {uint8_t(words[i]), 0x1E});
    m.write_cell(5, 20, {'B', 0x8E});  // blinking yellow on black
    m.write_cell(5, 21, {0xDB, 0xCA});  // blinking bright green on red
    m.set_cursor_shape(pc::cursor_half_block);
    m.set_cursor(12, 40);
}

void draw_picture(pc::machine &m) {
    m.set_mode(pc::mode_graphics_256);
    for (int i = 0; i < 64; ++i) m.set_dac(uint8_t(200 + i % 56), {uint8_t(i), uint8_t(63 - i), uint8_t(i / 2)});
    for (int y = 0; y < pc::graphics_height; ++y)
        for (int x = 0; x < pc::graphics_width; ++x)
            m.store_pixel(uint16_t(y * pc::graphics_width + x), uint8_t((x / 4 + y / 3) % 256));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    pc::machine &m = pc::current();
    std::string scene = argv[2];
    if (scene == "text") draw_text(m);
    if (scene == "picture") draw_picture(m);
    if (scene == "quiet") m.set_cursor_shape(pc::cursor_hidden);
    if (scene == "bell") m.teletype(7);
    FILE *report = std::strcmp(argv[1], "-") == 0 ? nullptr : std::fopen(argv[1], "w");
    m.wait_drawn();
    if (report) {
        std::fputs("ready\n", report);
        std::fflush(report);
    }
    for (;;) {
        uint16_t key = m.read_key();
        if (key == pc::key_break) m.take_break();
        m.write_cell(pc::text_rows - 1, pc::text_columns - 1, {pc::key_char(key), 0x0F});
        if (report) {
            std::fprintf(report, "%04x\n", key);
            std::fflush(report);
        }
        if (key == 0x1000) pc::exit_program(7);
    }
}
