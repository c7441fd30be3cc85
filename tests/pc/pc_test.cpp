// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "keys.h"
#include "scan_codes.h"
#include "pc.h"
#include "pc_run.h"
#include "platform.h"
#include "state.h"

// Exercises the PC both inside one process and across several. The in-process tests call the
// machine's services directly and read the result back through cells, pixels, the cursor or a
// snapshot; sequence counters keep running, so a test notes one before a step and compares it
// after. The colour and key tables are checked as plain lookups. The cross-process tests start
// stub programs through pc_run, whose scripted steps run on a PC, and then read the stubs' log,
// the screen and the keys left over. Where a step depends on another thread or process being
// blocked for a key, the test waits for that first.
extern char **environ;

namespace {

using pc::cell;
using pc::machine;

// Keeps the character bytes and drops the attributes. The column simply counts up from col, so the
// caller must keep col + n within the row.
std::string text_at(const machine &m, int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(m.read_cell(row, col + i).ch);
    return s;
}

// Each case first spoils one thing of every kind that a mode set must restore (cell, cursor,
// colour, pixel, cursor shape), so anything the mode set forgets still shows the spoiled value.
TEST(mode_set, clears_homes_and_loads_the_standard_colours) {
    struct mode_case {
        uint8_t mode;
        pc::rgb6 dac1, dac20, dac255;
    };
    // Entry 20 tells the two colour tables apart: brown (42, 21, 0) in the text modes, a dark grey
    // (14, 14, 14) in the graphics mode. Entries 1 and 255 are the same in all three.
    const mode_case cases[] = {
        {pc::mode_text_bw80, {0, 0, 42}, {42, 21, 0}, {0, 0, 0}},
        {pc::mode_text_co80, {0, 0, 42}, {42, 21, 0}, {0, 0, 0}},
        {pc::mode_graphics_256, {0, 0, 42}, {14, 14, 14}, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        machine m = machine::create();
        m.write_cell(3, 4, {'X', 0x1F});
        m.set_cursor(10, 10);
        m.set_dac(1, {1, 2, 3});
        m.store_pixel(100, 9);
        m.set_cursor_shape(pc::cursor_hidden);
        m.set_mode(c.mode);
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(m.mode(), c.mode);
        // The text cells are blanked in the graphics case too, to a space with attribute 0x07,
        // just as the pixel is cleared in the text cases.
        EXPECT_EQ(m.read_cell(3, 4), (cell{' ', 0x07}));
        EXPECT_EQ(m.load_pixel(100), 0);
        int r, col;
        m.cursor(r, col);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(col, 0);
        EXPECT_EQ(m.get_cursor_shape(), pc::cursor_underline);
        EXPECT_EQ(m.dac(1), c.dac1);
        EXPECT_EQ(m.dac(20), c.dac20);
        EXPECT_EQ(m.dac(255), c.dac255);
    }
}

TEST(colours, standard_tables) {
    // Text colours 6 (brown) and 8..15 come from the colour table's upper entries.
    EXPECT_EQ(pc::text_palette_colour(6), (pc::rgb6{42, 21, 0}));
    EXPECT_EQ(pc::text_palette_colour(8), (pc::rgb6{21, 21, 21}));
    EXPECT_EQ(pc::text_palette_colour(12), (pc::rgb6{63, 21, 21}));
    // A text colour is not its own place in the colour table: bright yellow, 14, is looked up at
    // entry 0x3E (62).
    EXPECT_EQ(pc::text_dac_index(14), 0x3E);
    // The mode 0x13 wheel: 32 blue, 40 red, 44 yellow, 48 green, then the paler
    // wheel from 56 and the dim one from 104.
    EXPECT_EQ(pc::vga_default_colour(32), (pc::rgb6{0, 0, 63}));
    EXPECT_EQ(pc::vga_default_colour(40), (pc::rgb6{63, 0, 0}));
    EXPECT_EQ(pc::vga_default_colour(44), (pc::rgb6{63, 63, 0}));
    EXPECT_EQ(pc::vga_default_colour(48), (pc::rgb6{0, 63, 0}));
    EXPECT_EQ(pc::vga_default_colour(56), (pc::rgb6{31, 31, 63}));
    EXPECT_EQ(pc::vga_default_colour(104), (pc::rgb6{0, 0, 28}));
    // Entry 31 is the white end of the grey ramp, right before the wheel starts with blue at 32.
    EXPECT_EQ(pc::vga_default_colour(31), (pc::rgb6{63, 63, 63}));
    // Codes below 0x20 have glyphs of their own in code page 437: 0x1B is a left arrow here, not
    // the escape character.
    EXPECT_EQ(pc::cp437_to_unicode(0x1B), U'\u2190');
    EXPECT_EQ(pc::cp437_to_unicode(0xDB), U'\u2588');
}

TEST(scroll_up, moves_the_window_and_fills_with_the_attribute) {
    // Each row is filled with its own letter (row 0 'A', row 2 'C'), so a letter read back later
    // names the row it came from.
    machine m = machine::create();
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) m.write_cell(r, c, {uint8_t('A' + r % 26), 0x07});
    m.scroll_up(2, 10, 5, 20, 1, 0x4E);  // window rows 2..5, columns 10..20
    // Both corners belong to the window. One line up brings row 3's 'D' to row 2 and row 5's 'F'
    // to row 4, and leaves row 5 to be filled with the new attribute.
    EXPECT_EQ(m.read_cell(2, 10).ch, 'D');
    EXPECT_EQ(m.read_cell(4, 20).ch, 'F');
    EXPECT_EQ(m.read_cell(5, 15), (cell{' ', 0x4E}));
    EXPECT_EQ(m.read_cell(2, 9).ch, 'C');  // outside the window
    EXPECT_EQ(m.read_cell(6, 15).ch, 'G');
    m.scroll_up(0, 0, 24, 79, 0, 0x1F);  // 0 lines: the whole window blank
    EXPECT_EQ(m.read_cell(0, 0), (cell{' ', 0x1F}));
    EXPECT_EQ(m.read_cell(24, 79), (cell{' ', 0x1F}));
}

// A host that follows the change count must see the cells and the cursor move together, so the
// call may raise the count by one and no more, however many rows the run covers.
TEST(write_cells, a_run_and_the_cursor_are_one_change) {
    machine m = machine::create();
    cell run[90];
    for (int i = 0; i < 90; ++i) run[i] = {uint8_t('a' + i % 26), 0x1E};
    uint32_t before = m.change_seq();
    m.write_cells(3, 75, run, 90, 4, 85);  // runs on into the next row; the cursor clamped
    EXPECT_EQ(m.change_seq(), before + 1);
    // Of the 90 cells, 5 fit on row 3 (columns 75 to 79), 80 fill row 4 and 5 reach row 5. So (4,
    // 79) holds cell 84, and 84 % 26 = 6 gives 'g'; (5, 4) holds the last, cell 89, an 'l'.
    EXPECT_EQ(m.read_cell(3, 75), (cell{'a', 0x1E}));
    EXPECT_EQ(m.read_cell(4, 0), (cell{'f', 0x1E}));
    EXPECT_EQ(m.read_cell(4, 79), (cell{'g', 0x1E}));
    EXPECT_EQ(m.read_cell(5, 4), (cell{'l', 0x1E}));
    EXPECT_EQ(m.read_cell(5, 5), (cell{' ', 0x07}));
    int r, c;
    m.cursor(r, c);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(c, 79);
    cell back[3];
    m.read_cells(5, 3, back, 3);
    EXPECT_EQ(back[0], (cell{'k', 0x1E}));
    EXPECT_EQ(back[2], (cell{' ', 0x07}));
    // Two of the five cells fit, 'a' at column 78 and 'b' at 79. The other three are dropped; (0,
    // 0), still blank, shows that the run does not go round to the top.
    m.write_cells(24, 78, run, 5, 0, 0);  // the end of the screen ends the run
    EXPECT_EQ(m.read_cell(24, 79), (cell{'b', 0x1E}));
    EXPECT_EQ(m.read_cell(0, 0), (cell{' ', 0x07}));
}

TEST(blink_switch, bright_backgrounds_until_the_next_mode_set) {
    machine m = machine::create();
    EXPECT_TRUE(m.blink_enabled());
    EXPECT_TRUE(m.take_snapshot().blink_enabled);
    uint32_t before = m.change_seq();
    // Bit 7 of an attribute means blinking while the switch is on and a bright background while it
    // is off: 0x9F is blinking white on blue, or steady white on bright blue. Cells nobody wrote
    // to change their look, so the switch must count as a change.
    m.set_blink_enabled(false);
    EXPECT_EQ(m.change_seq(), before + 1) << "a host redraws the screen in the new meaning";
    m.set_blink_enabled(false);
    EXPECT_EQ(m.change_seq(), before + 1) << "the same setting again changes nothing";
    EXPECT_FALSE(m.take_snapshot().blink_enabled);
    m.set_mode(pc::mode_text_co80);
    EXPECT_TRUE(m.blink_enabled()) << "a mode set goes back to blink, as the BIOS's does";
}

TEST(teletype, control_characters_in_text_mode) {
    struct tty_case {
        const char *what;
        int row, col;
        std::string out;
        int end_row, end_col;
        int bells;
    };
    const tty_case cases[] = {
        {"printable advances", 3, 5, "ab", 3, 7, 0},
        {"bell does not move", 3, 5, "\a", 3, 5, 1},
        {"backspace moves left without erasing", 3, 5, "\b", 3, 4, 0},
        {"backspace at column 0 stays", 3, 0, "\b", 3, 0, 0},
        {"carriage return", 3, 5, "\r", 3, 0, 0},
        {"line feed keeps the column", 3, 5, "\n", 4, 5, 0},
        {"last column wraps at once", 3, 79, "x", 4, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        machine m = machine::create();
        m.set_cursor(c.row, c.col);
        // The Q left of the cursor is there for the backspace case: it must still be there after
        // the cursor has moved onto it. At column 0 there is no cell to the left, so the Q goes
        // under the cursor and is not checked.
        m.write_cell(c.row, c.col > 0 ? c.col - 1 : 0, {'Q', 0x1E});
        // The bell is a running count, so each case compares the difference.
        uint32_t bells = m.take_snapshot().bell_seq;
        for (unsigned char ch : c.out) m.teletype(ch);
        int r, col;
        m.cursor(r, col);
        EXPECT_EQ(r, c.end_row);
        EXPECT_EQ(col, c.end_col);
        EXPECT_EQ(m.take_snapshot().bell_seq - bells, uint32_t(c.bells));
        if (c.out == "\b" && c.col > 0) EXPECT_EQ(m.read_cell(c.row, c.col - 1).ch, 'Q');
    }
}

TEST(teletype, keeps_the_cell_attribute_and_scrolls_at_the_bottom_right) {
    machine m = machine::create();
    m.write_cell(24, 79, {' ', 0x2A});
    // T and U mark rows 0 and 1: after exactly one scroll U stands in row 0 and T is gone.
    m.write_cell(0, 0, {'T', 0x07});
    m.write_cell(1, 0, {'U', 0x07});
    m.set_cursor(24, 79);
    m.teletype('Z');
    // Z went into the bottom right cell with that cell's attribute, then the
    // screen scrolled: Z is now on row 23 and the new line has the attribute
    // of the cell the cursor stands on.
    EXPECT_EQ(m.read_cell(23, 79), (cell{'Z', 0x2A}));
    EXPECT_EQ(m.read_cell(0, 0).ch, 'U');
    int r, c;
    m.cursor(r, c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 0);
}

TEST(teletype, draws_glyphs_in_the_graphics_mode) {
    machine m = machine::create();
    m.set_mode(pc::mode_graphics_256);
    m.teletype('^', 15);
    m.teletype('C', 15);
    m.teletype('\r');
    m.teletype('\n');
    // Each glyph is 8 x 8 in colour 15 on 0; the cursor moved one text row down.
    int lit_caret = 0, lit_c = 0, other = 0;
    // Sorts every lit pixel of the 320 x 200 screen into the first glyph's box (x 0 to 7), the
    // second's (x 8 to 15) or elsewhere. The last offset, 199 * 320 + 319 = 63999, still fits 16
    // bits.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t p = m.load_pixel(uint16_t(y * 320 + x));
            if (p == 0) continue;
            if (p != 15) ++other;
            else if (y < 8 && x < 8) ++lit_caret;
            else if (y < 8 && x < 16) ++lit_c;
            else ++other;
        }
    // Loose lower bounds, so the test does not depend on the exact shape of the font's glyphs.
    EXPECT_GT(lit_caret, 3);
    EXPECT_GT(lit_c, 8);
    // Nothing lit outside the two boxes, and no colour but 15, also shows that the carriage return
    // and the line feed moved the cursor without drawing.
    EXPECT_EQ(other, 0);
    int r, c;
    m.cursor(r, c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 0);
    // 40 glyphs fill a row of mode 0x13; the 41st wraps.
    m.set_cursor(5, 39);
    m.teletype('X', 2);
    m.cursor(r, c);
    EXPECT_EQ(r, 6);
    EXPECT_EQ(c, 0);
}

TEST(teletype, graphics_mode_scrolls_by_character_rows) {
    machine m = machine::create();
    m.set_mode(pc::mode_graphics_256);
    m.store_pixel(8 * 320, 7);  // first pixel of text row 1
    m.set_cursor(24, 0);
    // A line feed on the last row scrolls the picture by 8 pixel rows: the pixel at offset 8 * 320
    // = 2560 moves to offset 0, and the blank row below takes its place.
    m.teletype('\n');
    EXPECT_EQ(m.load_pixel(0), 7);
    EXPECT_EQ(m.load_pixel(8 * 320), 0);
}

TEST(colour_table, six_bit_entries_and_pixels_by_offset) {
    machine m = machine::create();
    m.set_mode(pc::mode_graphics_256);
    // Values too large are cut to their low 6 bits, not held at the maximum: 70 & 63 = 6.
    m.set_dac(200, {63, 70, 1});  // the DAC keeps 6 bits
    EXPECT_EQ(m.dac(200), (pc::rgb6{63, 6, 1}));
    m.store_pixel(63999, 200);
    EXPECT_EQ(m.load_pixel(63999), 200);
    m.store_pixel(64000, 1);  // outside the framebuffer: ignored
    EXPECT_EQ(m.take_snapshot().framebuffer[63999], 200);
}

TEST(keyboard, order_poll_peek_flush_and_overflow) {
    machine m = machine::create();
    EXPECT_FALSE(m.poll_key().has_value());
    EXPECT_TRUE(m.push_key(0x1E61));
    EXPECT_TRUE(m.push_key(0x4800));
    EXPECT_EQ(m.peek_key(), 0x1E61);
    EXPECT_EQ(m.keys_waiting(), 2);
    EXPECT_EQ(m.read_key(), 0x1E61);
    EXPECT_EQ(m.poll_key(), 0x4800);
    // The buffer is empty again here, so exactly key_buffer_size keys fit. They are numbered from
    // 1 so that the oldest can be recognised below.
    for (int i = 0; i < pc::key_buffer_size; ++i) EXPECT_TRUE(m.push_key(uint16_t(i + 1)));
    uint32_t bells = m.take_snapshot().bell_seq;
    // A full buffer refuses the new key and rings the bell; it does not push out the oldest, as
    // the 1 read next shows.
    EXPECT_FALSE(m.push_key(0xFFFF));
    EXPECT_EQ(m.take_snapshot().bell_seq, bells + 1);
    EXPECT_EQ(m.read_key(), 1);
    m.flush_keys();
    EXPECT_EQ(m.keys_waiting(), 0);
}

TEST(keyboard, ctrl_break_stores_key_word_zero_and_sets_the_flag) {
    machine m = machine::create();
    m.push_key(0x1E61);
    m.press_break();
    EXPECT_TRUE(m.break_flag());
    // The break takes its place in the queue behind the earlier key instead of overtaking it.
    // Reading its key word leaves the flag set; take_break is what clears it, so the second call
    // finds nothing.
    EXPECT_EQ(m.read_key(), 0x1E61);
    EXPECT_EQ(m.read_key(), pc::key_break);
    EXPECT_TRUE(m.take_break());
    EXPECT_FALSE(m.take_break());
}

TEST(keyboard, a_blocked_reader_wakes_for_a_key_from_another_thread) {
    machine m = machine::create();
    uint16_t got = 0;
    std::thread reader([&] { got = m.read_key(); });
    while (m.key_waiters() == 0) m.wait_for_waiter(0, 10);
    // Pushed only once the reader is counted as waiting, so this tests the wake-up and not a key
    // found already in the buffer.
    m.push_key(0x011B);
    reader.join();
    EXPECT_EQ(got, 0x011B);
    EXPECT_EQ(m.key_waiters(), 0);
}

TEST(keyboard, a_hosts_key_waits_for_room_without_a_bell_and_taking_keys_is_an_event) {
    machine m = machine::create();
    for (int i = 0; i < pc::key_buffer_size; ++i) EXPECT_TRUE(m.offer_key(uint16_t(i + 1)));
    // Noted before the reader starts: should the reader take its key before the wait below begins,
    // the count already differs from this value and the wait has nothing to miss.
    uint32_t bells = m.take_snapshot().bell_seq, taken = m.taken_seq();
    EXPECT_FALSE(m.offer_key(0x1E61));
    EXPECT_EQ(m.take_snapshot().bell_seq, bells);
    std::thread reader([&] { m.read_key(); });
    EXPECT_NE(m.wait_taken(taken, -1), taken);
    reader.join();
    EXPECT_TRUE(m.offer_key(0x1E61));
    taken = m.taken_seq();
    // The buffer is full again at this point, so the flush really removes keys, and that must
    // count as taking them just as a read does.
    m.flush_keys();
    EXPECT_NE(m.taken_seq(), taken);
}

// A program left waiting on a PC whose creator has ended (its terminal and
// host are gone) ends as on a hang-up instead of waiting for ever.
TEST(keyboard, a_key_wait_ends_with_sighup_once_the_creator_is_gone) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned waiter comes back to us
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        machine m = machine::create();
        // The grandchild is the waiter. No key is ever sent, so should its read return, it exits
        // with 0 and the signal check at the end fails.
        if (fork() == 0) {
            m.read_key();
            _exit(0);
        }
        while (m.key_waiters() == 0) m.wait_for_waiter(0, 10);
        // Tells the test that the waiter is blocked. The _exit that follows runs no destructors,
        // so the creator goes without the cleanup its machine object would do.
        [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
        _exit(0);
    }
    // With the test's own copy of the write end left open, the read below could not see end of
    // file if the children ended before writing, and would block.
    close(ready[1]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    int st = 0;
    ASSERT_EQ(waitpid(creator, &st, 0), creator);
    // The creator is already reaped, so waiting for any child now finds the waiter, which the
    // subreaper setting has made a child of this process.
    pid_t waiter = waitpid(-1, &st, 0);  // the orphan: within the PC's check interval
    // Reset before the assertions, which leave the test on failure, so that later tests do not
    // adopt orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_GT(waiter, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGHUP);
}

TEST(key_names, table) {
    struct name_case {
        const char *name;
        uint16_t word;
    };
    // The high byte of a word is the scan code and the low byte the character: "a" is 0x1E and
    // 0x61. Keys without a character have 0 there, so the up arrow (0x4800) and the keypad's 8
    // (0x4838) differ only in the low byte.
    const name_case cases[] = {
        {"a", 0x1E61}, {"A", 0x1E41}, {"shift-a", 0x1E41}, {"ctrl-c", 0x2E03}, {"alt-x", 0x2D00},
        {"alt-1", 0x7800}, {"enter", 0x1C0D}, {"esc", 0x011B}, {"backspace", 0x0E08},
        {"tab", 0x0F09}, {"shift-tab", 0x0F00}, {"up", 0x4800}, {"pgdn", 0x5100},
        {"ctrl-left", 0x7300}, {"ctrl-end", 0x7500}, {"f1", 0x3B00}, {"f10", 0x4400},
        {"f12", 0x8600}, {"shift-f1", 0x5400}, {"ctrl-f4", 0x6100}, {"alt-f10", 0x7100},
        {"del", 0x5300}, {"ins", 0x5200}, {"1", 0x0231}, {"?", 0x353F}, {"space", 0x3920},
        {"kp8", 0x4838}, {"ctrl-2", 0x0300},
    };
    for (const auto &c : cases) EXPECT_EQ(pc::key_by_name(c.name), c.word) << c.name;
    EXPECT_FALSE(pc::key_by_name("ctrl-1").has_value());
    EXPECT_FALSE(pc::key_by_name("nonsense").has_value());
}

// The window host finds keys by USB usage (SDL scancodes), the browser by
// KeyboardEvent.code: both lead to the same row as the key's name.
TEST(key_table, every_host_finds_the_same_key_and_word) {
    struct table_case {
        uint16_t usb;
        const char *code, *name;
        pc::key_modifiers mods;
        uint16_t word;
    };
    // Caps lock turns letters only, and shift undoes it: shift with caps lock gives 'a' again, but
    // '!' on the digit 1. Num lock counts as on unless a case says otherwise, which is why a plain
    // kp8 is an '8'.
    const table_case cases[] = {
        {0x04, "KeyA", "a", {}, 0x1E61},
        {0x04, "KeyA", "a", {.caps_lock = true}, 0x1E41},
        {0x04, "KeyA", "a", {.shift = true, .caps_lock = true}, 0x1E61},
        {0x1E, "Digit1", "1", {.shift = true, .caps_lock = true}, 0x0221},
        {0x1F, "Digit2", "2", {.ctrl = true}, 0x0300},
        {0x52, "ArrowUp", "up", {.ctrl = true}, 0x8D00},
        {0x60, "Numpad8", "kp8", {}, 0x4838},
        {0x60, "Numpad8", "kp8", {.num_lock = false}, 0x4800},
        {0x5D, "Numpad5", "kp5", {.num_lock = false}, 0x4C00},
        {0x3A, "F1", "f1", {.alt = true}, 0x6800},
        {0x48, "Pause", "pause", {}, pc::break_key},
        {0x1E, "Digit1", "1", {.ctrl = true}, pc::no_key},
    };
    for (const auto &c : cases) {
        const pc::pc_key *by_usb = pc::find_key_by_usb(c.usb);
        ASSERT_NE(by_usb, nullptr) << c.name;
        // Pointers are compared, not contents: the lookups must arrive at the very same row of the
        // table.
        EXPECT_EQ(by_usb, pc::find_key_by_code(c.code)) << c.name;
        EXPECT_EQ(by_usb, pc::find_key_by_name(c.name)) << c.name;
        EXPECT_EQ(pc::key_word_for(*by_usb, c.mods), c.word) << c.name;
    }
    // Every row is found again by each of its names.
    for (const auto &k : pc::pc_keys()) {
        // Comparing addresses also shows that no two rows share a usage or a code, since one of
        // such a pair would be found as the other.
        EXPECT_EQ(pc::find_key_by_usb(k.usb), &k) << k.name;
        EXPECT_EQ(pc::find_key_by_code(k.code), &k) << k.name;
    }
}

TEST(naming, a_stale_or_foreign_name_is_ignored) {
    machine m = machine::create();
    EXPECT_TRUE(machine::open(m.name()).has_value());
    std::string n = m.name();
    // Only the part after the last colon is replaced. The creator's process id in the middle is
    // still that of a living process, so the token alone must give the name away.
    std::string wrong_token = n.substr(0, n.rfind(':') + 1) + "1234";
    const std::string names[] = {"", "garbage", "999:1:abc", "0:1:1", wrong_token, "2:" + std::to_string(getpid()) + ":1"};
    for (const auto &s : names) EXPECT_FALSE(machine::open(s).has_value()) << s;
}

using zm_test::pc_run;

TEST(inheritance, a_child_runs_on_the_same_pc_and_leaves_unread_keys_to_its_parent) {
    pc_run run;
    // The parent stub takes a key, runs nothing; here the test is the parent:
    // the child takes one key of two, and the second stays for whoever reads next.
    run.install_stubs({"child"});
    // The steps run in the order they are added: place the cursor, write the text there, then wait
    // for one key and log it.
    run.stub_script("child", "at 2 3");
    run.stub_script("child", "mark HELLO");
    run.stub_script("child", "key");
    run.type("xy");
    run.start("child", {"arg one"});
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(text_at(run.pc, 2, 3, 5), "HELLO");
    // One line for the start, with the arguments after a bar, and one for the key: 2d78 is scan
    // code 0x2D with 'x'.
    ASSERT_EQ(run.log().size(), 2u);
    EXPECT_EQ(run.log()[0], "child|arg one");
    EXPECT_EQ(run.log()[1], "child key 2d78");
    EXPECT_EQ(run.pc.read_key(), 0x1579);  // the 'y' the child left
}

TEST(inheritance, wait_idle_sees_a_program_blocked_for_a_key) {
    pc_run run;
    run.install_stubs({"child"});
    run.stub_script("child", "key");
    run.stub_script("child", "exit 7");
    run.start("child");
    // The key is sent only after this, so the child is known to have blocked for it and not to
    // have found it typed ahead.
    ASSERT_TRUE(run.wait_idle());
    run.key("up");
    EXPECT_EQ(run.wait_exit(), 7);
    EXPECT_EQ(run.log().back(), "child key 4800");
}

TEST(inheritance, a_crashed_child_neither_wedges_the_pc_nor_counts_as_waiting) {
    pc_run run;
    run.install_stubs({"child"});
    run.stub_script("child", "crash");
    run.start("child");
    // A death by signal is reported the way a shell does it, as 128 plus the signal's number.
    EXPECT_EQ(run.wait_exit(), 128 + SIGABRT);
    run.pc.write_cell(0, 0, {'k', 7});
    EXPECT_EQ(run.pc.key_waiters(), 0);
}

// Three threads contend for the lock for seconds, one of them holding it for
// a fifth of the lease each time: a waiter that keeps losing races never
// takes the lock from a holder that has only just got it.
TEST(lock, waiting_long_for_other_holders_never_makes_a_second_holder) {
    using namespace std::chrono_literals;
    // A bare state in this process's own memory, with no machine around it; the lock must be set
    // up before its first use.
    auto s = std::make_unique<pc::state>();
    pc::platform::init_lock(*s);
    std::atomic<int> inside{0}, doubled{0};
    std::atomic<long> longest_hold_us{0};
    const auto end = std::chrono::steady_clock::now() + 3s;
    auto contend = [&](std::chrono::milliseconds hold) {
        while (std::chrono::steady_clock::now() < end) {
            pc::platform::lock(*s);
            auto taken = std::chrono::steady_clock::now();
            // fetch_add gives the count before this thread came in, so anything but 0 means that
            // another holder is still inside.
            if (inside.fetch_add(1) != 0) doubled.fetch_add(1);
            std::this_thread::sleep_for(hold);
            // Must come before the unlock: otherwise the next holder could enter while this one is
            // still counted, and a second holder would be reported that never was.
            inside.fetch_sub(1);
            long us = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - taken).count());
            // Keeps the maximum without a lock of its own: a failed exchange reloads seen, and the
            // loop ends once this hold is stored or is no longer the longest.
            for (long seen = longest_hold_us.load(); us > seen && !longest_hold_us.compare_exchange_weak(seen, us);) {
            }
            pc::platform::unlock(*s);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(contend, 100ms);  // the slowed holder
    threads.emplace_back(contend, 1ms);
    threads.emplace_back(contend, 1ms);
    for (auto &t : threads) t.join();
    // A hold that the machine itself stretched past the lease may rightly be taken over.
    if (longest_hold_us.load() >= 450000) GTEST_SKIP() << "a hold took " << longest_hold_us.load() << " us on this machine";
    EXPECT_EQ(doubled.load(), 0);
}

// A program started from a shell: no PC, or a stale name, and no terminal.
TEST(first_program, makes_its_own_pc_and_names_it_for_its_children) {
    pc_run run;  // only for its directory and stubs; its PC is not used
    run.install_stubs({"parent", "child"});
    run.stub_script("parent", "pcname");
    run.stub_script("parent", "run ./child");
    run.stub_script("child", "pcname");
    for (const char *inherited : {"", "ZEPHRIN_PC=7:1:abcdef"}) {
        // Both rounds use the same directory and the log is checked by its number of lines, so the
        // first round's lines must go.
        std::filesystem::remove(run.dir / "stub.log");
        pid_t pid = zm_test::start_without_terminal(run.dir / "parent", run.dir, inherited);
        ASSERT_GT(pid, 0);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        auto log = run.log();
        // In order: the parent's start, the parent's PC name, the child's start, the child's PC
        // name.
        ASSERT_EQ(log.size(), 4u) << inherited;
        std::string parent_pc = log[1].substr(std::string("parent pc ").size());
        EXPECT_EQ(log[3], "child pc " + parent_pc);
        // The middle part of a PC's name is its creator's process id.
        EXPECT_NE(parent_pc.find(":" + std::to_string(pid) + ":"), std::string::npos) << "made by the parent itself";
        EXPECT_EQ(run.read_file("out.txt"), "") << "a headless PC writes nothing to standard output";
    }
}

}  // namespace
