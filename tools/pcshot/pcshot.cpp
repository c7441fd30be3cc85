// pcshot: runs a program on a headless PC, types a key script and writes the
// screen to PNG files at the moments the script names; or draws the whole of
// an art file, every row of it, as one tall picture.
//
//   pcshot [-C DIR] [--no-cursor] [--blink-off] [--4:3] [--ansi-bbs] [--timeout SECONDS] SCRIPT PROGRAM [ARG...]
//   pcshot [--4:3] --whole FILE.png ART_FILE
//
// Pictures have the PC's own pixels (text modes 720 x 400), their aspect on a
// PC monitor recorded in the PNG; --4:3 stretches them to square pixels
// instead (720 x 540), for screens that ignore the record. --ansi-bbs draws
// the picture of mode 0x13 as an ANSI-BBS caller's terminal shows it: the
// terminal host's code page 437 blocks in the 16 colours.
//
// SCRIPT is a list of words separated by blanks:
//   shot:FILE.png  wait until a program waits for a key (or the program
//                  ended), then write the screen
//   wait           wait the same way, without a picture
//   text:WORDS     type the characters; \s is a blank, \\ a backslash
//   break          Ctrl-Break
//   end            wait until the program ends
//   key:NAME       the key of that name (key:end is the End key)
//   anything else  a key by name: a, Q, enter, esc, space, up, pgdn, f7,
//                  shift-f1, ctrl-c, alt-x ...
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display.h"
#include "headless.h"
#include "keys.h"
#include "screenshot.h"
#include "terminal/key_decoder.h"
#include "terminal/picture.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: pcshot [-C DIR] [--no-cursor] [--blink-off] [--4:3] [--ansi-bbs] [--timeout SECONDS] SCRIPT PROGRAM [ARG...]\n"
                 "       pcshot [--4:3] --whole FILE.png ART_FILE\n");
    return 2;
}

bool write(const pc::image &img, bool square, const std::string &path) {
    std::string error;
    if (pc::write_png(square ? pc::square_pixels(img) : img, path, error)) return true;
    std::fprintf(stderr, "pcshot: %s\n", error.c_str());
    return false;
}

// The art as the viewers render it (its SAUCE record honoured), every row.
int whole_picture(const std::string &png, const char *art, bool square) {
    std::string error;
    auto file = zm_display::paged_file::open(art, error);
    if (!file) {
        std::fprintf(stderr, "pcshot: %s: %s\n", art, error.c_str());
        return 1;
    }
    bool blink = !(file->art().info && file->art().info->ice_colours);
    zm_display::document doc(std::move(*file));
    std::vector<pc::cell> cells(std::max<size_t>(doc.size(), 1) * pc::text_columns, pc::cell{' ', ansi::default_attr});
    for (size_t i = 0; i < doc.size(); ++i) {
        ansi::line l = doc.line(i);
        std::copy(l.begin(), l.end(), cells.begin() + ptrdiff_t(i * pc::text_columns));
    }
    pc::rgb6 dac[256]{};  // the text colours where a text mode has them
    for (int i = 0; i < 16; ++i) dac[pc::text_dac_index(uint8_t(i))] = pc::text_palette_colour(uint8_t(i));
    return write(pc::render_text_rows(cells, dac, blink), square, png) ? 0 : 1;
}

// Mode 0x13 as the terminal host draws it for an ANSI-BBS terminal, as a
// text screen of those blocks; anything else as it is.
pc::snapshot as_ansi_bbs(const pc::snapshot &s) {
    if (s.mode != pc::mode_graphics_256) return s;
    auto f = std::make_unique<pc::term::frame>();
    pc::term::block_picture_cp437(s, *f);
    pc::snapshot t = s;
    t.mode = pc::mode_text_co80;
    t.blink_enabled = true;
    t.shape = pc::cursor_hidden;
    for (int i = 0; i < 16; ++i) t.dac[pc::text_dac_index(uint8_t(i))] = pc::text_palette_colour(uint8_t(i));
    for (int r = 0; r < pc::text_rows; ++r)
        for (int c = 0; c < pc::text_columns; ++c) {
            const pc::term::term_cell &cell = f->cells[r][c];
            uint8_t ch = cell.glyph == U' ' ? uint8_t(' ') : pc::unicode_to_cp437(cell.glyph);
            t.text[r][c] = {ch, uint8_t(cell.pc_fg | cell.pc_bg << 4)};
        }
    return t;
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
    pc::render_options options;
    std::chrono::milliseconds limit(20000);
    bool square = false, ansi_bbs = false;
    const char *whole = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "-C" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--no-cursor") {
            options.draw_cursor = false;
        } else if (a == "--blink-off") {
            options.blink_on = false;  // blinking text in its dark phase
        } else if (a == "--4:3") {
            square = true;
        } else if (a == "--ansi-bbs") {
            ansi_bbs = true;
        } else if (a == "--whole" && i + 1 < argc) {
            whole = argv[++i];
        } else if (a == "--timeout" && i + 1 < argc) {
            limit = std::chrono::milliseconds(long(std::atof(argv[++i]) * 1000));
        } else {
            return usage();
        }
    }
    if (whole) return argc - i == 1 ? whole_picture(whole, argv[i], square) : usage();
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
            auto shot = std::make_unique<pc::snapshot>(run.pc.take_snapshot());
            if (ansi_bbs) *shot = as_ansi_bbs(*shot);
            if (!write(pc::render_screen(*shot, options), square, w.substr(5))) return 1;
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
        } else if (auto key = pc::key_by_name(w.starts_with("key:") ? w.substr(4) : w)) {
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
