// SPDX-License-Identifier: GPL-3.0-or-later
// fool.exe: the red button. A disk format that seems to wipe drive C:, then
// owns up. It touches no file; a key at any time goes straight to the end.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "display.h"

namespace {

using namespace std::chrono_literals;

// Plays a fake format of drive C: and then owns up, by nothing more than drawing on the PC's
// screen. The fixed lines go up first; then a loop draws one frame of the bar and waits one step,
// about three seconds in all. A key cuts the loop short, and both ways lead to the same closing
// box, which waits for a key. The break key during the bar ends the program without the box.
constexpr uint8_t plain = 0x07, bright = 0x0F, warning = 0x0C, prompt = 0x0E;
constexpr int steps = 50;  // two per cent each
constexpr auto step_time = 60ms;
constexpr int bar_row = 9, bar_col = 1, bar_width = 50;
constexpr int file_row = 11;
constexpr uint8_t bar_done = 0xDB, bar_todo = 0xB0;

struct text_line {
    int row;
    std::string_view text;
    uint8_t attr;
};

constexpr text_line format_screen[] = {
    {0, "C:\\ZEPHRIN>format c: /q /u", plain},
    {2, " Checking existing disk format.", plain},
    {3, " WARNING: ALL DATA ON DRIVE C: WILL BE LOST!", warning},
    {4, " Proceed with Format (Y/N)? Y", prompt},
    {6, " Formatting 540.8 MB", bright},
};

// What seems to go, one name after another.
constexpr std::string_view victims[] = {
    "C:\\AUTOEXEC.BAT",       "C:\\CONFIG.SYS",         "C:\\BBS\\USERS.DAT",     "C:\\BBS\\MSGBASE\\*.*",
    "C:\\MAIL\\OUTBOUND\\*.*", "C:\\GAMES\\SAVES\\*.*", "C:\\ZEPHRIN\\*.*",       "C:\\LETTERS\\*.*",
    "C:\\TAXES\\1995\\*.*",   "C:\\UTILS\\*.*",
};

constexpr uint8_t box = 0x2F, box_title = 0x2E, box_frame = 0x2A;
constexpr int box_left = 18, box_top = 6, box_width = 44;
constexpr text_line reveal[] = {
    {1, "Just kidding!", box_title},
    {3, "Nothing was formatted, and not one byte", box},
    {4, "of your disk was touched: your files are", box},
    {5, "exactly where you left them.", box},
    {7, "Now you know why the button is red.", box},
    {8, "             -- the Zephrin Monthly crew", box},
    {10, "Press any key to return.", box_frame},
};
// Rows 0 and 11 are the frame, so the rows in reveal, counted from box_top, must stay within 1 to
// 10.
constexpr int box_height = 12;

// True when a key came: the joke is over early.
bool wait_a_step(pc::machine &m) {
    // The poll follows the sleep, so a key pressed during a step is noticed when that step ends.
    std::this_thread::sleep_for(step_time);
    auto k = m.poll_key();
    if (k && *k == pc::key_break) zm_display::finish(m, 0);
    return k.has_value();
}

void draw_progress(pc::machine &m, int step) {
    // Multiplied before dividing, since step / steps alone would stay 0 until the last step.
    int done = step * bar_width / steps;
    for (int i = 0; i < bar_width; ++i) m.write_cell(bar_row, bar_col + i, {i < done ? bar_done : bar_todo, bright});
    char percent[32];
    std::snprintf(percent, sizeof percent, " %3d percent completed.", step * 100 / steps);
    zm_display::put_text(m, bar_row, bar_col + bar_width, percent, plain);
    // Names differ in length: without the blanking, the tail of a longer one would stay behind.
    zm_display::fill_row(m, file_row, plain);
    // Each name lasts five steps: 0 to 4 show the first, 45 to 49 the tenth, and step 50 wraps to
    // the first instead of reading past the array.
    zm_display::put_text(m, file_row, 1, "Erasing " + std::string(victims[size_t(step / 5) % std::size(victims)]),
                         plain);
}

void draw_reveal(pc::machine &m) {
    zm_display::clear_screen(m, 0x17);
    for (int r = 0; r < box_height; ++r) {
        uint8_t l = 0xBA, fill = ' ', rt = 0xBA;
        if (r == 0) l = 0xC9, fill = 0xCD, rt = 0xBB;
        if (r == box_height - 1) l = 0xC8, fill = 0xCD, rt = 0xBC;
        m.write_cell(box_top + r, box_left, {l, box_frame});
        for (int c = 1; c < box_width - 1; ++c) m.write_cell(box_top + r, box_left + c, {fill, box_frame});
        m.write_cell(box_top + r, box_left + box_width - 1, {rt, box_frame});
    }
    for (const auto &t : reveal) {
        // Centred over the whole box: 13 characters start at 18 + (44 - 13) / 2 = column 33.
        int col = box_left + (box_width - int(t.text.size())) / 2;
        zm_display::put_text(m, box_top + t.row, col, t.text, t.attr);
    }
    m.set_cursor(pc::text_rows - 1, 0);
    m.bell();
}

}  // namespace

int main() {
    pc::machine &m = zm_display::start();
    zm_display::clear_screen(m);
    zm_display::hide_cursor(m);
    bool early = false;
    for (const auto &t : format_screen) zm_display::put_text(m, t.row, 0, t.text, t.attr);
    for (int step = 0; step <= steps && !early; ++step) {
        draw_progress(m, step);
        early = wait_a_step(m);
    }
    draw_reveal(m);
    m.read_key();
    zm_display::clear_screen(m);
    zm_display::finish(m, 0);
}
