// SPDX-License-Identifier: GPL-3.0-or-later
// A program on the PC for the terminal host's tests: it does what its
// arguments say, in order, as the first program in a terminal.
//   grid            rows 0-3: the 256 codes (64 a row) in light grey on blue;
//                   rows 5-8: the 256 attributes on the letter A
//   cell:R:C:CH:AT  one cell (hex code and attribute)
//   text:R:TEXT     TEXT from column 0 of row R, light grey on black
//   cursor:R:C      the cursor; shape:START:END (hex scan lines)
//   bell            the bell
//   mode:M          set video mode M (hex)
//   picture         a colour table of its own (entry i: red (i & 7) * 9, green
//                   (i >> 3 & 7) * 9, blue (i >> 6) * 21) and all 256 colours in
//                   mode 0x13's framebuffer: pixel (x, y) is (y / 25) * 32 + x / 10
//   dac:I:R:G:B     a colour-table entry
//   keys:N          read N keys; each key word in hex on row 24, then "done"
//   breaks:N        as keys, and "break" when the break flag is set
//   wait            one key, silently
//   say:TEXT        TEXT and a line end on standard error
//   save:N:PATH     read N keys and write their characters to PATH
//   until:CH        read keys until the character CH; then "count N" (keys
//                   read) and "break" if the break flag was set, on row 24
//   hold            read nothing until the break flag is set
//   clear           blank the whole screen
//   passes:N        N menu passes: clear, the same menu, the pass number on
//                   row 24, one key
//   exit:N          end with exit code N
//   crash:KIND      die: segv, abort
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc.h"

namespace {

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(':', start);
        parts.push_back(s.substr(start, p - start));
        if (p == std::string::npos) return parts;
        start = p + 1;
    }
}

int hex(const std::string &s) { return int(std::strtol(s.c_str(), nullptr, 16)); }
int dec(const std::string &s) { return std::atoi(s.c_str()); }

void put_text(pc::machine &m, int row, int col, const std::string &text, uint8_t attr = 0x07) {
    for (unsigned char ch : text) m.write_cell(row, col++, {ch, attr});
}

void show_keys(pc::machine &m, int n, bool breaks) {
    std::string line = "keys:";
    for (int i = 0; i < n; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, " %04x", m.read_key());
        line += buf;
        if (breaks && m.take_break()) line += " break";
        put_text(m, 24, 0, line);
    }
    put_text(m, 23, 0, "done");
}

}  // namespace

int main(int argc, char **argv) {
    pc::machine &m = pc::current();
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> a = split(argv[i]);
        const std::string &cmd = a[0];
        if (cmd == "grid") {
            for (int code = 0; code < 256; ++code) m.write_cell(code / 64, code % 64, {uint8_t(code), 0x17});
            for (int attr = 0; attr < 256; ++attr) m.write_cell(5 + attr / 64, attr % 64, {'A', uint8_t(attr)});
        } else if (cmd == "cell" && a.size() == 5) {
            m.write_cell(dec(a[1]), dec(a[2]), {uint8_t(hex(a[3])), uint8_t(hex(a[4]))});
        } else if (cmd == "text" && a.size() >= 3) {
            put_text(m, dec(a[1]), 0, std::string(argv[i]).substr(a[0].size() + a[1].size() + 2));
        } else if (cmd == "cursor" && a.size() == 3) {
            m.set_cursor(dec(a[1]), dec(a[2]));
        } else if (cmd == "shape" && a.size() == 3) {
            m.set_cursor_shape({uint8_t(hex(a[1])), uint8_t(hex(a[2]))});
        } else if (cmd == "bell") {
            m.bell();
        } else if (cmd == "mode" && a.size() == 2) {
            m.set_mode(uint8_t(hex(a[1])));
        } else if (cmd == "picture") {
            for (int c = 0; c < 256; ++c) m.set_dac(uint8_t(c), {uint8_t((c & 7) * 9), uint8_t((c >> 3 & 7) * 9), uint8_t((c >> 6) * 21)});
            for (int y = 0; y < pc::graphics_height; ++y)
                for (int x = 0; x < pc::graphics_width; ++x)
                    m.store_pixel(uint16_t(y * pc::graphics_width + x), uint8_t((y / 25) * 32 + x / 10));
        } else if (cmd == "dac" && a.size() == 5) {
            m.set_dac(uint8_t(dec(a[1])), {uint8_t(dec(a[2])), uint8_t(dec(a[3])), uint8_t(dec(a[4]))});
        } else if ((cmd == "keys" || cmd == "breaks") && a.size() == 2) {
            show_keys(m, dec(a[1]), cmd == "breaks");
        } else if (cmd == "save" && a.size() == 3) {
            std::string typed;
            for (int n = dec(a[1]); n > 0; --n) typed += char(pc::key_char(m.read_key()));
            FILE *f = std::fopen(a[2].c_str(), "wb");
            if (!f || std::fwrite(typed.data(), 1, typed.size(), f) != typed.size() || std::fclose(f) != 0) return 3;
        } else if (cmd == "until" && a.size() == 2) {
            int count = 0;
            bool broke = false;
            for (uint16_t w = 0; pc::key_char(w) != uint8_t(a[1][0]) || w == 0; ++count) {
                w = m.read_key();
                broke |= m.take_break();
            }
            put_text(m, 24, 0, "count " + std::to_string(count) + (broke ? " break" : ""));
        } else if (cmd == "hold") {
            while (!m.break_flag()) m.wait_change(m.change_seq(), 10);  // a break changes no cell
        } else if (cmd == "clear") {
            m.scroll_up(0, 0, pc::text_rows - 1, pc::text_columns - 1, 0, 0x07);
        } else if (cmd == "passes" && a.size() == 2) {
            for (int pass = 1; pass <= dec(a[1]); ++pass) {
                m.scroll_up(0, 0, pc::text_rows - 1, pc::text_columns - 1, 0, 0x1F);
                for (int row = 2; row < 20; row += 2) put_text(m, row, 10, "  Menu choice " + std::to_string(row) + "  ", 0x4E);
                put_text(m, 24, 0, "pass " + std::to_string(pass), 0x1F);
                m.read_key();
            }
        } else if (cmd == "wait") {
            m.read_key();
        } else if (cmd == "say" && a.size() >= 2) {
            std::fprintf(stderr, "%s\n", a[1].c_str());
        } else if (cmd == "exit" && a.size() == 2) {
            pc::exit_program(dec(a[1]));
        } else if (cmd == "crash" && a.size() == 2) {
            m.wait_drawn();
            if (a[1] == "segv") {
                volatile int *nowhere = nullptr;
                *nowhere = 1;
            }
            std::abort();
        } else {
            std::fprintf(stderr, "term_probe: what is %s?\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
