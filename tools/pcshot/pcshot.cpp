// pcshot: runs a program on a headless PC, types a key script and writes the
// screen to PNG files at the moments the script names.
//
//   pcshot [-C DIR] [--no-cursor] [--timeout SECONDS] SCRIPT PROGRAM [ARG...]
//
// SCRIPT is a list of words separated by blanks:
//   shot:FILE.png  wait until a program waits for a key (or the program
//                  ended), then write the screen
//   wait           wait the same way, without a picture
//   text:WORDS     type the characters; \s is a blank, \\ a backslash
//   break          Ctrl-Break
//   end            wait until the program ends
//   anything else  a key by name: a, Q, enter, esc, space, up, pgdn, f7,
//                  shift-f1, ctrl-c, alt-x ...
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "headless.h"
#include "keys.h"
#include "screenshot.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: pcshot [-C DIR] [--no-cursor] [--timeout SECONDS] SCRIPT PROGRAM [ARG...]\n");
    return 2;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 's' ? ' ' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::filesystem::path dir = std::filesystem::current_path();
    pc::screenshot_options options;
    std::chrono::milliseconds limit(20000);
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "-C" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--no-cursor") {
            options.draw_cursor = false;
        } else if (a == "--timeout" && i + 1 < argc) {
            limit = std::chrono::milliseconds(long(std::atof(argv[++i]) * 1000));
        } else {
            return usage();
        }
    }
    if (argc - i < 2) return usage();
    std::string script = argv[i++];
    std::string program = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);

    pc::headless_run run;
    if (!run.start(dir, program, args)) {
        std::fprintf(stderr, "pcshot: cannot start %s in %s: %s\n", program.c_str(), dir.c_str(), std::strerror(errno));
        return 1;
    }
    auto settle = [&]() {
        if (run.wait_idle(limit) == pc::headless_run::outcome::timed_out) {
            std::fprintf(stderr, "pcshot: %s neither waited for a key nor ended\n", program.c_str());
            return false;
        }
        return true;
    };
    std::istringstream words(script);
    for (std::string w; words >> w;) {
        if (w.starts_with("shot:")) {
            if (!settle()) return 1;
            std::string error;
            if (!pc::write_png(pc::render_screen(run.pc.take_snapshot(), options), w.substr(5), error)) {
                std::fprintf(stderr, "pcshot: %s\n", error.c_str());
                return 1;
            }
        } else if (w == "wait") {
            if (!settle()) return 1;
        } else if (w.starts_with("text:")) {
            for (unsigned char c : unescape(w.substr(5)))
                if (!run.type_key(pc::key_for_char(c), limit)) {
                    std::fprintf(stderr, "pcshot: the program took no more keys\n");
                    return 1;
                }
        } else if (w == "break") {
            run.pc.press_break();
        } else if (w == "end") {
            if (run.wait_exit(limit) < 0) {
                std::fprintf(stderr, "pcshot: %s did not end\n", program.c_str());
                return 1;
            }
        } else if (auto key = pc::key_by_name(w)) {
            if (!run.type_key(*key, limit)) {
                std::fprintf(stderr, "pcshot: the program took no more keys\n");
                return 1;
            }
        } else {
            std::fprintf(stderr, "pcshot: no key named '%s'\n", w.c_str());
            return 2;
        }
    }
    return 0;
}
