// SPDX-License-Identifier: GPL-3.0-or-later
// What the terminal can do, found by asking it: device attributes (4 among
// them: sixel graphics), kitty's keyboard protocol and graphics queries, the
// state of Alt-sends-Esc, the cell size in pixels, whether a 24-bit colour
// stays one (DECRQSS). Every terminal answers
// device attributes, and answers come in order, so that answer ends the wait;
// the environment only helps when nothing answers at all.
#pragma once

#include <chrono>
#include <string>

#include "colour.h"
#include "key_decoder.h"
#include "picture.h"
#include "size.h"

namespace pc::term {

struct capabilities {
    // An ANSI-BBS terminal (by its TERM): code page 437, 16 colours with
    // bold, and never asked anything, since it cannot answer and would
    // print the questions.
    bool ansi_bbs = false;
    colour_depth depth = colour_depth::basic16;
    graphics_kind graphics = graphics_kind::blocks;
    bool kitty_keyboard = false;
    bool meta_sends_esc_was_set = false;  // leave it on at the end
    int cell_width = 0, cell_height = 0;  // pixels, 0 = unknown
    // The terminal shows SGR 5 as steady text: the host blinks those cells
    // itself, by drawing them again on a timer.
    bool soft_blink = false;

    // The terminal's alternate screen, where the run is drawn while it
    // lasts (terminfo's smcup / rmcup): empty where it has none (the Linux
    // console, ANSI-BBS callers); the PC then has the normal screen.
    std::string alt_enter, alt_leave;
    bool alternate_screen() const { return !alt_enter.empty(); }
    // Sixel scrolling can be turned off (DECSDM): the picture then fills all
    // 25 rows from the screen's top left, where the PC is on the alternate screen.
    bool sixel_display_mode = false;

    // Learnt so far.
    bool sixel = false, kitty_graphics = false, answered = false;
    bool direct_colour = false;  // it kept a 24-bit colour, whatever TERM says

    // The painter draws the same with `o` (what it reads of them is alike).
    bool draws_as(const capabilities &o) const {
        return graphics == o.graphics && depth == o.depth && soft_blink == o.soft_blink &&
               sixel_display_mode == o.sixel_display_mode && cell_width == o.cell_width && cell_height == o.cell_height;
    }
};

// The names ANSI-BBS terminals go by in TERM: SyncTERM's, the BBS ANSI
// of terminfo, the PC console ANSI of DOS and SCO.
bool is_ansi_bbs(const char *term);

// The alternate screen of the terminal that TERM names: from terminfo, else
// for the emulators known to have it (CSI ? 1049); and what terminfo says of
// its colours, from the same reading.
terminfo_colours read_terminfo(capabilities &caps, const char *term);

// Milliseconds to wait for the answers once they have begun.
constexpr int query_wait_ms = 300;
// How long to wait, from the questions, for the first answer before the
// screen is drawn as a terminal that says nothing can show it: 4 ms on a
// local terminal, which answers well within that, so that one that never
// answers still gets its first screen as soon as it is ready; 200 ms
// `over_ssh`, where the answers take a round trip of the line and a screen
// drawn again as they come would cost the line as much again; or the
// milliseconds `setting` (ZEPHRIN_ANSWER_WAIT) says, 0 to 10,000. Answers
// that come after the wait draw the screen again.
std::chrono::milliseconds first_answer_wait(const char *setting, bool over_ssh);
// The terminal is at the far end of an SSH connection: from $SSH_CONNECTION,
// $SSH_CLIENT, $SSH_TTY.
bool over_ssh(const char *ssh_connection, const char *ssh_client, const char *ssh_tty);

// The questions, device attributes last. `term` is $TERM: the Linux console
// is not asked about kitty graphics or its pen, since it would print the
// query; inside tmux or screen (`multiplexer`) neither are, since they show
// or swallow what they do not pass on.
std::string capability_queries(const char *term, const terminal_size &size, bool multiplexer);
// Inside tmux: whether the terminal of tmux's client shows 24-bit colour (tmux
// says so among its client's features); tmux passes such colours on then.
bool tmux_client_has_rgb();
// Inside tmux or screen: from $TERM, $TMUX, $STY.
bool in_multiplexer(const char *term, const char *tmux, const char *sty);

// Takes one answer; true once the device attributes came (nothing follows).
bool take_answer(const input_event &e, capabilities &caps);

// After the answers or the wait: the picture's way, with the environment's
// hints when the terminal said nothing; whether blinking is the host's job.
void settle(capabilities &caps, const char *term, const char *kitty_window_id);

// The sixel picture's size: the 80 x 25 cells in the terminal's pixels (from
// the window size the terminal gives, else the cell size it answered), 320 x
// 200 when it says neither. It ends above the terminal's last row, which
// would scroll the screen, unless sixel scrolling is off on the alternate
// screen: then all 25 rows. Cells larger than any screen's (a caller's
// terminal over SSH may say anything) are taken as the largest there are.
pixel_size picture_size(const capabilities &caps, const terminal_size &size);

}  // namespace pc::term
