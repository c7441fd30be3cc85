// SPDX-License-Identifier: GPL-3.0-or-later
// The shared layout of one PC. Private to pc/: programs go through machine.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "pc.h"

namespace pc {

constexpr uint64_t state_magic = 0x5A4550485249'4E32ULL;  // "ZEPHRIN2": the layout below
constexpr int max_key_waiters = 16;
constexpr int max_programs = 32;
constexpr int end_line_size = 1024;

// A futex word with a count of sleepers, so that writers make a system call
// only when somebody is actually asleep on it.
struct event_word {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> sleepers{0};
};

// The PC's lock: the thread id of its holder (0: free) as a futex word, a
// count of waiters, a count of releases, by which a waiter tells a new hold
// from one long hold also when the same thread takes the lock again, and the
// thread id of a waiter that has waited long and goes first (0: none).
// Other programs can write anything here, so a holder that is gone, a value
// that is no thread, or a hold longer than any service takes lets the next
// one take the lock, and no value makes a waiter wait for ever.
struct shared_lock {
    std::atomic<uint32_t> owner{0};
    std::atomic<uint32_t> waiters{0};
    std::atomic<uint32_t> releases{0};
    std::atomic<uint32_t> first_in_line{0};
};

struct state {
    uint64_t magic;
    uint64_t token;
    int32_t creator_pid;
    uint32_t size;
    shared_lock lock;

    event_word change;   // any visible change
    event_word keys;     // a key arrived
    event_word drawn;    // the host finished a frame
    event_word waiting;  // a program started to wait for a key
    event_word taken;    // a program took keys out of the buffer: room for more
    std::atomic<uint32_t> held_keys;  // typed, held by the host until there is room
    std::atomic<uint32_t> drawn_upto;
    std::atomic<uint32_t> host_present;
    std::atomic<uint32_t> bell_seq;
    uint32_t scrolled_lines;  // text lines moved up by scrolls, counted for ever
    uint8_t scroll_top, scroll_bottom;  // the rows of the last scroll

    uint8_t mode;
    uint8_t cursor_row, cursor_col;
    cursor_shape shape;
    uint8_t bright_backgrounds;  // attribute bit 7 is intensity, not blink

    // What every program touches, in the first page with the header: a
    // program's launch pays a page fault for each page of the PC it touches.
    uint16_t key_ring[key_buffer_size];
    uint32_t key_head, key_count;
    uint8_t break_flag;
    pid_t key_waiter_pids[max_key_waiters];  // who is blocked for a key
    uint8_t no_keyboard;  // nobody can ever type: the creator has no terminal
    uint64_t console_device;  // the PC's console (its terminal's device number), 0 for none
    uint32_t line_speed;  // bits per second the display programs draw at; 0: no pacing
    // The programs that found this PC (the console gives them no keys).
    pid_t programs[max_programs];
    // A program asks the console to settle (seq counts the asks); the console
    // stores the last ask it settled in settled.seq.
    event_word settle, settled;
    event_word look;  // the console looks again at who has its keys
    std::atomic<uint32_t> console_on_look;  // 1: the console sleeps on look alone

    cell text[text_rows][text_columns];
    rgb6 dac[256];
    uint8_t framebuffer[framebuffer_size];
    // A line for the person at the run's end (say_at_end), from whichever
    // program of the run; its creator writes it once the PC is no longer shown.
    char end_line[end_line_size];
};

}  // namespace pc
