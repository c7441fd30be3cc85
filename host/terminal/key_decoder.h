// SPDX-License-Identifier: GPL-3.0-or-later
// What the terminal sends, turned into PC key words: one byte at a time, so a
// sequence split across reads decodes the same as one read whole. Replies to
// the host's questions (device attributes, kitty's answers, cell size) come
// out of the same stream and are reported separately.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::term {

struct input_event {
    enum class kind : uint8_t {
        key,             // `word` goes into the keyboard buffer
        ctrl_break,      // the Pause key: Ctrl-Break
        suspend,         // Ctrl+Z: give the terminal back and stop, as shells expect
        device_attributes,  // CSI ? ... c; `flag`: the terminal draws sixels
        kitty_keyboard,  // CSI ? flags u: the keyboard protocol is there
        kitty_graphics,  // APC G ... ; `flag`: the query was answered OK
        cell_size,       // CSI 6 ; h ; w t: `a` = height, `b` = width in pixels
        mode_report,     // CSI ? mode ; state $ y: `a` = mode, `b` = state
        sgr_report,      // DCS 1 $ r ... m: `flag`: the 24-bit colour asked about came back
        paste_end,       // CSI 201 ~: the end of a bracketed paste
        cursor_position, // CSI row ; col R: `a` = row, `b` = column, from 1
    };
    kind what = kind::key;
    uint16_t word = 0;
    bool flag = false;  // for a key: it was pasted
    int a = 0, b = 0;
    bool operator==(const input_event &) const = default;
};

class key_decoder {
public:
    // How long a lone Esc (or an Esc that may start a sequence) waits for the
    // rest before it counts as the Esc key.
    static constexpr int esc_wait_ms = 50;

    void feed(std::string_view bytes, std::vector<input_event> &out);
    // Nothing arrived for esc_wait_ms while a sequence was open.
    void timeout(std::vector<input_event> &out);
    // A sequence is open: the caller waits at most esc_wait_ms for more.
    bool pending() const { return state_ != state::ground; }
    // While the host waits for answers, ESC P, ESC ], ESC _ start strings
    // (replies). Otherwise they are Alt+Shift+P, Alt+], Alt+Shift+_, unless
    // what follows is the start of an answer that came late (kitty's "G",
    // DECRQSS's "1$r" or "0$r"): those are still taken as answers, never as keys.
    void expect_replies(bool on) { strings_ = on; }
    // An ANSI-BBS terminal: bytes from 0x80 on are code page 437 characters
    // (not UTF-8), and BS is the Backspace key as much as DEL is.
    void cp437_input(bool on) { cp437_ = on; }
    // The host asked where the cursor is: CSI 1;m R is that answer (row 1),
    // not F3 with modifiers as xterm sends it. Other rows are never keys.
    void expect_position(bool on) { position_ = on; }
    // Inside a bracketed paste (CSI 200~ ... CSI 201~): keys come out marked
    // as pasted, line ends (CR, LF, CR LF) as one Enter each, other control
    // characters and characters outside code page 437 not at all.
    bool in_paste() const { return paste_; }

private:
    enum class state : uint8_t { ground, esc, esc_esc, csi, csi_bracket, ss3, string_start, string, string_esc, utf8 };
    void byte(uint8_t b, std::vector<input_event> &out);
    void finish_csi(uint8_t final_byte, std::vector<input_event> &out);
    void finish_ss3(uint8_t final_byte, std::vector<input_event> &out);
    void finish_string(std::vector<input_event> &out);
    void reset();

    state state_ = state::ground;
    bool alt_ = false;       // an Esc came first: Alt with what follows
    bool strings_ = false;
    bool cp437_ = false;
    bool position_ = false;
    bool paste_ = false;
    bool paste_cr_ = false;  // the last pasted byte was CR: an LF after it is the same line end
    bool overflow_ = false;  // the sequence grew too long: it is dropped at its end
    std::string seq_;        // parameters and intermediates of the open sequence
    uint8_t string_kind_ = 0;
    uint32_t utf8_code_ = 0, utf8_min_ = 0;
    int utf8_left_ = 0;
};

}  // namespace pc::term
