// SPDX-License-Identifier: GPL-3.0-or-later
// A small program on the PC that drives the reader's console layer by its
// arguments, in order, and logs what the layer answers to probe.log:
//   run PATH TAIL   run_program, logs "launch_error N"
//   keys N          read_key N times, logs "key N" for each
//   write TEXT      write_text with TEXT
//   char N          write_text with the one character N
//   end_line        end_line
//   colour N        text_colour, logs "attr N"
//   clear           clear_window
//   mode N          set_video_mode
//   upcase          logs "upcase" and upcase_char of 0..255 in hex
//   attr            logs "attr N"
//   exit N          exit_program(N)
// At the end: exit_program(0).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"

namespace {

void log(const std::string &line) {
    if (FILE *f = std::fopen("probe.log", "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

uint8_t number(const char *text) { return uint8_t(std::strtoul(text, nullptr, 0)); }

}  // namespace

int main(int argc, char **argv) {
    console_start();
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
        if (op == "run") {
            const char *path = next();
            const char *tail = next();
            run_program(path, tail);
            log("launch_error " + std::to_string(launch_error));
        } else if (op == "keys") {
            for (int n = number(next()); n > 0; --n) log("key " + std::to_string(read_key()));
        } else if (op == "write") {
            write_text(next());
        } else if (op == "char") {
            write_text(number(next()));
        } else if (op == "end_line") {
            end_line();
        } else if (op == "colour") {
            text_colour(number(next()));
            log("attr " + std::to_string(text_attr));
        } else if (op == "clear") {
            clear_window();
        } else if (op == "mode") {
            set_video_mode(number(next()));
        } else if (op == "upcase") {
            std::string line = "upcase";
            char buf[8];
            for (int c = 0; c < 256; ++c) {
                std::snprintf(buf, sizeof buf, " %02x", upcase_char(uint8_t(c)));
                line += buf;
            }
            log(line);
        } else if (op == "attr") {
            log("attr " + std::to_string(text_attr));
        } else if (op == "exit") {
            exit_program(number(next()));
        }
    }
    exit_program(0);
}
