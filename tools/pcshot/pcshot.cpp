// SPDX-License-Identifier: GPL-3.0-or-later
// pcshot: runs a program on a headless PC, types a key script and writes the
// screen to PNG files at the moments the script names; or draws the whole of
// an art file, every row of it, as one tall picture.
//
//   pcshot [-C DIR] [--no-cursor] [--blink-off] [--4:3] [--ansi-bbs] [--timeout SECONDS] [--baud N]
//          [--animate OUT.gif] SCRIPT PROGRAM [ARG...]
//   pcshot [--4:3] --whole FILE.png ART_FILE
//
// Pictures have the PC's own pixels (text modes 720 x 400), their aspect on a
// PC monitor recorded in the PNG; --4:3 stretches them to square pixels
// instead (720 x 540), for screens that ignore the record. --ansi-bbs draws
// the picture of mode 0x13 as an ANSI-BBS caller's terminal shows it: the
// terminal host's code page 437 blocks in the 16 colours.
//
// --baud N (or ZEPHRIN_BAUD) is the line speed the display programs draw at.
// --animate OUT.gif writes the whole run as an animation: a frame each time
// the screen changed, shown as long as it stayed, in the PC's own pixels
// (--4:3 is for the PNGs only). The time-out counts from the screen's last
// change, so art drawn at a slow line speed has all the time it needs.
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

#include "animation.h"
#include "cli.h"
#include "display.h"
#include "headless.h"
#include "keys.h"
#include "line_speed.h"
#include "screenshot.h"
#include "terminal/key_decoder.h"
#include "terminal/picture.h"

namespace {

const zm_cli::command command{"pcshot",
    "usage: pcshot [-C DIR] [--no-cursor] [--blink-off] [--4:3] [--ansi-bbs] [--timeout SECONDS] [--baud N]\n"
    "              [--animate OUT.gif] SCRIPT PROGRAM [ARG...]\n"
    "       pcshot [--4:3] --whole FILE.png ART_FILE\n"
    "Runs PROGRAM on a headless PC, types SCRIPT and writes the screen to PNG files.\n"
    "  -C DIR             run PROGRAM in DIR\n"
    "  --no-cursor        draw no cursor\n"
    "  --blink-off        blinking text in its dark phase\n"
    "  --4:3              square pixels (720 x 540) instead of the PC's own\n"
    "  --ansi-bbs         the title picture as an ANSI-BBS terminal shows it\n"
    "  --timeout SECONDS  longest wait for the screen to change in a step of the script (default 20)\n"
    "  --baud N           the line speed the display programs draw at (300 to 115200, 0: full speed)\n"
    "  --animate OUT.gif  the whole run as an animation, at the line speed's pace\n"
    "  --whole FILE.png   the whole of ART_FILE, every row, as one picture\n"
    "  --help, --version\n"
    "SCRIPT words: shot:FILE.png wait text:WORDS break end key:NAME, or a key's name (see pcshot(1)).\n"};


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
    const char *whole = nullptr, *baud = nullptr, *animate = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        zm_cli::help_or_version(command, a);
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
        } else if (a == "--baud" && i + 1 < argc) {
            baud = argv[++i];
        } else if (a == "--animate" && i + 1 < argc) {
            animate = argv[++i];
        } else if (a == "--timeout" && i + 1 < argc) {
            limit = std::chrono::milliseconds(long(std::atof(argv[++i]) * 1000));
        } else {
            zm_cli::bad_option(command, a);
        }
    }
    if (whole) {
        if (argc - i != 1) zm_cli::usage_error(command, "--whole takes one art file");
        return whole_picture(whole, argv[i], square);
    }
    if (argc - i < 2) zm_cli::usage_error(command, "a script and a program are needed");
    std::string script = argv[i++];
    std::string program = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);

    pc::headless_run run;
    run.pc.set_line_speed(pc::chosen_line_speed("pcshot", baud));
    auto shown = [&](const pc::snapshot &s) { return pc::render_screen(ansi_bbs ? as_ansi_bbs(s) : s, options); };
    std::unique_ptr<pc::animation_recorder> recording;
    if (animate) recording = std::make_unique<pc::animation_recorder>(run.pc);
    if (!run.start(dir, program, args)) {
        std::fprintf(stderr, "pcshot: cannot start %s in %s: %s\n", program.c_str(), dir.c_str(), std::strerror(errno));
        return 1;
    }
    auto settle = [&]() {
        for (uint32_t seen = run.pc.change_seq();;) {
            if (run.wait_idle(limit) != pc::headless_run::outcome::timed_out) return true;
            uint32_t now = run.pc.change_seq();
            if (now == seen) break;  // still drawing: not stuck
            seen = now;
        }
        std::fprintf(stderr, "pcshot: %s neither waited for a key nor ended\n", program.c_str());
        return false;
    };
    std::istringstream words(script);
    for (std::string w; words >> w;) {
        if (w.starts_with("shot:")) {
            if (!settle()) return 1;
            auto shot = std::make_unique<pc::snapshot>(run.pc.take_snapshot());
            if (!write(shown(*shot), square, w.substr(5))) return 1;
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
    if (recording) {
        std::string error;
        if (!recording->write(animate, shown, error)) {
            std::fprintf(stderr, "pcshot: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
