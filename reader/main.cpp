// SPDX-License-Identifier: GPL-3.0-or-later
// The reader: title picture, main-menu passes until Q, the quit question, the
// farewell display and the closing notice.
#include <string_view>

#include "console.h"
#include "reader.h"

namespace {

// Runs the reader as a loop around main_menu_pass, steered by shared variables rather than return
// values. menu_done ends the inner loop, and last_key carries the answer from ask_quit back to
// main. A Y in either case is the one answer that leaves the outer loop, after which the farewell
// and the notice are shown. The two text tables pair each piece with a colour, so the code that
// writes them only walks an array.
struct coloured_text {
    uint8_t colour;
    std::string_view text;
};

constexpr coloured_text quit_prompt[] = {
    {11, "Quit? "}, {3, "<"}, {7, "y"}, {3, "/"}, {15, "N"}, {3, "> "},
};
constexpr uint8_t answer_colour = 12;

// A colour of keep_colour leaves the one in force.
constexpr int keep_colour = -1;
struct notice_line {
    int colour;
    std::string_view text;
};
constexpr notice_line closing_notice[] = {
    {15, ""},
    {keep_colour, "             Zephrin Monthly provided as freeware from Quorvel"},
    {keep_colour, ""},
    {3, "     For advertising information  or if  you would like to contribute an"},
    {keep_colour, "     article or story for the next issue, please e-mail it to Mara Quill"},
    {keep_colour, "     (Quorvel 1@1100, WWIVnet 12@4410)  or Dex Holloway (Quorvel 3@1100,"},
    {keep_colour, "     ICEnet 7@220)."},
    {keep_colour, ""},
    {keep_colour, "     Zephrin Monthly is a  monthly magazine  distributed nationally. You"},
    {keep_colour, "     can  always find a copy of  the latest issue on  the boards  listed"},
    {keep_colour, "     below:"},
    {keep_colour, ""},
    {11, "     The Copper Lantern ........... 614-555-0142 ...... 28.8 ...... 24/7"},
    {keep_colour, "     Night Harbor BBS ............. 614-555-0187 ...... 14.4 ...... 24/7"},
};

// Writes the question and echoes the answer; the answer stays in last_key.
void ask_quit() {
    end_line();
    for (const auto &piece : quit_prompt) {
        text_colour(piece.colour);
        write_text(piece.text);
    }
    last_key = read_key();
    text_colour(answer_colour);
    write_text(upcase_char(last_key));
    end_line();
}

void write_closing_notice() {
    for (const auto &line : closing_notice) {
        // Test before the cast: uint8_t(-1) would be 255 and be set as a colour.
        if (line.colour != keep_colour) text_colour(uint8_t(line.colour));
        write_text(line.text);
        end_line();
    }
}

}  // namespace

int main() {
    console_start();
    show_title_picture();
    last_key = read_key();  // any key leaves the picture
    // Mode 2 is 80-column text. It has to wait for the key, because the switch from mode 0x13
    // takes the picture away.
    set_video_mode(2);
    for (;;) {
        do main_menu_pass();
        while (menu_done != 1);
        ask_quit();
        // Enter or any other key matches neither branch, and the menu returns as it does for N
        // because main_menu_pass clears menu_done itself; only stay_answer keeps its old value.
        uint8_t answer = upcase_char(last_key);
        if (answer == 'N') {
            stay_answer = 1;
            menu_done = 0;
        } else if (answer == 'Y') {
            stay_answer = 0;
            break;
        }
    }
    run_program(farewell.program, farewell.tail);
    clear_window();
    write_closing_notice();
    exit_program(0);
}
