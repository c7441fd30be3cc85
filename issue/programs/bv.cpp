// SPDX-License-Identifier: GPL-3.0-or-later
// bv.com FILE: an ANSI screen, such as a board's advert, drawn onto the PC's
// screen a page at a time. When the art is about to scroll a line that nobody
// has had time to look at off the top, or to clear a screen it drew, it stops
// for a key; Esc or Q there stops it. At the end a key returns.
#include "display.h"
#include "line_pacer.h"

namespace {

constexpr std::string_view program = "bv.com";
// Lines that may scroll after a pause before the next one: a page, keeping
// the last line of the page before at the top.
constexpr int page_lines = ansi::rows - 1;
constexpr size_t chunk = 4096;

bool is_stop_key(uint16_t word) {
    uint8_t ch = pc::key_char(word);
    return word == pc::key_break || ch == 27 || ch == 'q' || ch == 'Q';
}

class paging_screen final : public ansi::pc_screen {
public:
    using pc_screen::pc_screen;
    void put(int row, int col, pc::cell c) override {
        drawn_ = true;
        pc_screen::put(row, col, c);
    }
    void put_run(int row, int col, const uint8_t *chars, int count, uint8_t attr) override {
        drawn_ = true;
        pc_screen::put_run(row, col, chars, count, attr);
    }
    void scroll_up(uint8_t attr) override {
        if (scrolled_ == allowed_) pause();
        ++scrolled_;
        pc_screen::scroll_up(attr);
    }
    void erase_all(uint8_t attr) override {
        if (drawn_) pause();
        pc_screen::erase_all(attr);
        drawn_ = false;
        allowed_ = 0;  // a fresh screen: the first scroll will push a line of it off
        scrolled_ = 0;
    }

private:
    void pause() {
        flush();  // what is about to go has been seen
        if (is_stop_key(m_.read_key())) zm_display::finish(m_, 0);
        allowed_ = page_lines;
        scrolled_ = 0;
        drawn_ = false;
    }
    bool drawn_ = false;
    int allowed_ = 0, scrolled_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    pc::machine &m = zm_display::start();
    zm_display::file_contents file = zm_display::file_from_arguments(m, program, argc, argv);
    zm_display::use_colours_of(m, file.art, true);
    zm_display::clear_screen(m);
    paging_screen screen(m);
    ansi::renderer r(screen);
    if (file.art.info) r.set_width(file.art.info->width);
    zm_display::line_pacer line(m);
    std::string_view rest = file.text();
    while (!rest.empty() && !r.ended()) {
        line.feed(r, rest.substr(0, chunk));
        rest.remove_prefix(std::min(chunk, rest.size()));
    }
    m.read_key();
    zm_display::finish(m, 0);
}
