// SPDX-License-Identifier: GPL-3.0-or-later
// The person's keys from the terminal into the PC: what the key decoder
// makes of the terminal's bytes goes to the key intake (typeahead and
// pastes are held there while the PC's buffer is full, never dropped), a
// bracketed paste is typed in as its keys, and Ctrl-Break (the Pause key or
// SIGINT) goes first and drops the rest of a paste. What is not a key for
// the PC (Ctrl+Z, answers to the host's questions) goes back to the host.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "key_decoder.h"
#include "key_intake.h"
#include "scan_codes.h"

namespace pc::term {

class terminal_input {
public:
    explicit terminal_input(machine &m) : intake_(m) {}

    // Bytes from the terminal; the events the host handles itself are
    // appended to `for_host`.
    void feed(std::string_view bytes, std::vector<input_event> &for_host);
    // No byte came for key_decoder::esc_wait_ms while a sequence was open.
    void timeout(std::vector<input_event> &for_host);
    bool sequence_open() const { return decoder_.pending(); }
    void expect_replies(bool on) { decoder_.expect_replies(on); }
    void expect_position(bool on) { decoder_.expect_position(on); }
    void cp437_input(bool on) { decoder_.cp437_input(on); }
    // A key the host keeps for itself: typed (not pasted), it goes to the
    // host as a key event instead of into the PC.
    void keep_key(uint16_t word) { kept_key_ = word; }
    void ctrl_break();

    // Back-pressure: while false, the host reads nothing from the terminal
    // and waits for ready_fd() (then clear_ready()).
    bool wants_more() const { return intake_.wants_more(); }
    int ready_fd() const { return intake_.ready_fd(); }
    void clear_ready() { intake_.clear_ready(); }

    // A host's input thread, until `stop_fd` is readable: sleeps in poll() on
    // the terminal `in_fd` (while there is room, see wants_more), the host's
    // signal pipe `signals_fd` (-1: none), the SIGINT pipe and the intake's
    // room; the events that are the host's go to `on_events`, each signal
    // number read to `on_signal`. `wake_in` (if given) says how soon the
    // host wants `on_events` called even without events (negative: never).
    void run(int in_fd, int signals_fd, int stop_fd,
             const std::function<void(const std::vector<input_event> &)> &on_events,
             const std::function<void(int)> &on_signal, const std::function<std::chrono::microseconds()> &wake_in = {});

private:
    void take(std::vector<input_event> &for_host);

    key_decoder decoder_;
    key_intake intake_;
    std::vector<input_event> events_;
    bool dropping_paste_ = false;  // Ctrl-Break came during a paste: its rest goes
    uint16_t kept_key_ = no_key;
};

}  // namespace pc::term
