// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual PC: one text screen, one graphics screen, one colour table and one
// keyboard buffer shared by every program of a run, with the BIOS-like services
// that change them.
//
// How a PC is found: the first program of a run creates the state in a memfd and
// names it in the environment variable ZEPHRIN_PC as "FD:PID:TOKEN" (the
// descriptor, the creator's process id and a random token also stored in the
// state). The descriptor is left open across exec, so every child sees the same
// PC. A name whose descriptor is closed, holds something else, carries another
// token or whose creator has ended is ignored, and the program makes a new PC.
// In the browser (pc/web/) every program is a WebAssembly instance with the
// PC in its own memory, and the page moves the PC between them.
//
// Consistency: every service takes the PC's lock (a process-shared robust mutex,
// so a program that dies while holding it cannot wedge the others), changes the
// state and bumps `change_seq` before it lets go. A host takes the same lock to
// copy a `snapshot`, so it never sees half of an update, and it compares
// `change_seq` with the one it drew last, so no update is lost.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

constexpr int text_columns = 80;
constexpr int text_rows = 25;
constexpr int graphics_width = 320;
constexpr int graphics_height = 200;
constexpr int framebuffer_size = graphics_width * graphics_height;
constexpr int key_buffer_size = 64;  // the BIOS kept 15; more never hurts a typist

// Video modes the PC knows.
constexpr uint8_t mode_text_bw80 = 2;
constexpr uint8_t mode_text_co80 = 3;
constexpr uint8_t mode_graphics_256 = 0x13;
bool is_text_mode(uint8_t mode);

// Cursor shape as the CRT controller holds it: start and end scan line of the
// 16-line cell; bit 5 of the start (0x20) hides the cursor, as on the VGA.
struct cursor_shape {
    uint8_t start = 0x0D;
    uint8_t end = 0x0E;
    bool hidden() const { return (start & 0x20) != 0; }
    bool operator==(const cursor_shape &) const = default;
};
constexpr cursor_shape cursor_underline{0x0D, 0x0E};
constexpr cursor_shape cursor_half_block{0x08, 0x0F};
constexpr cursor_shape cursor_block{0x00, 0x0F};
constexpr cursor_shape cursor_hidden{0x20, 0x00};

struct cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const cell &) const = default;
};

struct rgb6 {
    uint8_t r = 0, g = 0, b = 0;  // 0..63, as the VGA DAC holds them
    bool operator==(const rgb6 &) const = default;
};

// Key words as the keyboard BIOS stores them: scan code << 8 | character code.
constexpr uint16_t key_word(uint8_t scan, uint8_t ch) { return uint16_t(scan << 8 | ch); }
constexpr uint8_t key_scan(uint16_t word) { return uint8_t(word >> 8); }
constexpr uint8_t key_char(uint16_t word) { return uint8_t(word & 0xFF); }
constexpr uint16_t key_break = 0x0000;  // what the BIOS stores for Ctrl-Break

// Line speeds a host may set (bits per second).
constexpr uint32_t min_line_speed = 300;
constexpr uint32_t max_line_speed = 115200;

// Everything a host needs to draw one frame, copied under the lock.
struct snapshot {
    uint32_t change_seq = 0;
    uint8_t mode = mode_text_co80;
    uint8_t cursor_row = 0, cursor_col = 0;  // 0-based
    cursor_shape shape{};
    cell text[text_rows][text_columns]{};
    bool blink_enabled = true;  // attribute bit 7 blinks; false: a bright background
    uint8_t framebuffer[framebuffer_size]{};
    rgb6 dac[256]{};
    uint32_t bell_seq = 0;  // counts bells; a host rings once for each step
    // Text lines that scrolls moved up (a clear is no scroll), and the rows
    // of the last one: what a scroll brought in is new even where it reads
    // as what stood there before.
    uint32_t scrolled_lines = 0;
    uint8_t scroll_top = 0, scroll_bottom = text_rows - 1;
};

struct state;  // the shared layout, private to pc/

// One PC, mapped into this process. Programs use `current()`; tests and tools
// may hold several.
class machine {
public:
    // A new PC with its own memfd, in text mode 3.
    static machine create();
    // The PC named by `name` ("FD:PID:TOKEN"), if it is alive. `spoiled`
    // (when given) tells a PC that is there, its creator alive, but whose
    // header does not match the name: some program has overwritten it.
    static std::optional<machine> open(const std::string &name, bool *spoiled = nullptr);

    machine(machine &&) noexcept;
    machine &operator=(machine &&) noexcept;
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;
    ~machine();

    // "FD:PID:TOKEN", the value of ZEPHRIN_PC that names this PC.
    std::string name() const;
    int fd() const { return fd_; }

    // Video services.
    void set_mode(uint8_t mode);  // as the video BIOS's mode set
    uint8_t mode() const;
    void set_cursor(int row, int col);  // 0-based, clamped to the screen
    void cursor(int &row, int &col) const;
    void set_cursor_shape(cursor_shape shape);
    cursor_shape get_cursor_shape() const;
    cell read_cell(int row, int col) const;
    void write_cell(int row, int col, cell c);  // no cursor move
    // `count` cells from (row, col) on, running on into the next rows.
    void write_cells(int row, int col, const cell *cells, int count);
    // The same, and the cursor to (cursor_row, cursor_col), as one change: a
    // renderer's whole batch costs one service.
    void write_cells(int row, int col, const cell *cells, int count, int cursor_row, int cursor_col);
    // `count` cells from (row, col) on, as write_cells lays them out.
    void read_cells(int row, int col, cell *out, int count) const;
    // Scroll the window (0-based, inclusive) up by `lines`; 0 or more than its
    // height blanks it. New lines are blanks in `fill_attr`.
    void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t fill_attr);
    // Teletype output at the cursor: bell, backspace, line feed, carriage
    // return, the rest drawn; wraps at the right edge, scrolls at the bottom.
    // In text mode the cell keeps its attribute; in mode 0x13 the glyph is
    // drawn in `colour` over black.
    void teletype(uint8_t ch, uint8_t colour = 7);
    void set_dac(uint8_t index, rgb6 colour);
    rgb6 dac(uint8_t index) const;
    void store_pixel(uint16_t offset, uint8_t value);
    uint8_t load_pixel(uint16_t offset) const;
    void bell();
    // What attribute bit 7 means, as the video BIOS's blink/intensity switch
    // sets it: blinking text (true, the setting after every mode set) or a
    // background from all 16 colours (false).
    void set_blink_enabled(bool enabled);
    bool blink_enabled() const;

    // Keyboard services.
    uint16_t read_key();                   // waits, using no CPU
    std::optional<uint16_t> peek_key() const;  // the next key, left in the buffer
    std::optional<uint16_t> poll_key();    // the next key, taken; none if empty
    // Waits until a key is in the buffer. A program whose PC's creator has
    // ended gets SIGHUP here (and ends), as on a terminal that hung up.
    void wait_key();
    // As wait_key, but false (no key waiting) as soon as a terminating signal
    // asked this program to end (see request_end).
    bool wait_key_or_end();
    // Nobody can ever type on this PC (its creator has no terminal): a program
    // that would wait for a key with the buffer empty says so on standard
    // error and ends with exit code 1 instead of waiting for ever.
    void set_no_keyboard();
    bool no_keyboard() const;
    // The device number of the PC's console terminal (console_pty.h), 0 for none.
    void set_console_device(uint64_t device);
    uint64_t console_device() const;
    // The line speed the display programs draw their files at, in bits per
    // second (10 bits a character, as on a serial line); 0: as fast as the PC
    // goes. A value out of range reads as 0.
    void set_line_speed(uint32_t bits_per_second);
    uint32_t line_speed() const;
    // The line for the person at the run's end (say_at_end); taking it
    // empties it. Cut to a kilobyte.
    void set_end_line(std::string_view line);
    std::string take_end_line();
    // The programs that use this PC besides its creator: each adds itself
    // when it finds the PC and goes at its end (a slot whose process has
    // ended is free again). The PC's console gives keys to a foreground group
    // that holds none of them (console_pty.h).
    void add_program(pid_t pid);
    void remove_program(pid_t pid);
    // Up to `max` of them into `out`; how many.
    int programs(pid_t *out, int max) const;
    // After a child that ran on the PC's console ended: waits (up to 5 s)
    // until the console has drawn everything written to it and given the
    // keys nobody read back to the buffer. The console learns of the asks
    // through its own event, and tells each one settled.
    void settle_console();
    uint32_t settle_asks() const;
    void settled(uint32_t ask);
    // Keys given back to the front of the buffer, in order (the console's
    // unread input); as many as there is room for.
    void unread_keys(const uint16_t *words, int count);
    // As wait_key, for at most `timeout_ms`; true when a key is in the buffer.
    // (The PC's console waits so on behalf of a program reading its input.)
    bool wait_key(int timeout_ms);
    // A counter bumped whenever a key comes into the buffer, and a wait for
    // it that does not count as a key waiter (the PC does not look idle): the
    // PC's console sleeps so between its looks for a program reading it.
    uint32_t key_arrival_seq() const;
    uint32_t wait_key_arrival(uint32_t seen, int timeout_ms) const;
    // Ends the console's sleep, on whichever event it sleeps; it looks again
    // at who has its keys (a key waiter woken finds none and goes on waiting).
    void wake_key_sleepers();
    // The console's own event: what decides who has its keys changed (a
    // program came or went, a settle was asked, wake_key_sleepers). While a
    // program on the PC has the console, the console sleeps on it alone and
    // says so (keys_for_console(false)): a key for that program then wakes
    // nobody else. Every change bumps both events, then wakes the one the
    // console said, so a console that says so before it looks misses none.
    uint32_t look_seq() const;
    void wait_look(uint32_t seen, int timeout_ms) const;
    void keys_for_console(bool wanted);
    void flush_keys();
    bool push_key(uint16_t word);          // false (and a bell) when full
    // A host's key: into the buffer if there is room, else false and no bell
    // (the host keeps it until a program takes keys: see wait_taken).
    bool offer_key(uint16_t word);
    int keys_waiting() const;
    // Ctrl-Break as the keyboard BIOS did it: key word 0 into the buffer and the
    // break flag set, for whichever program looks next.
    void press_break();
    bool break_flag() const;
    bool take_break();  // reads and clears the flag

    // Host side.
    snapshot take_snapshot() const;
    void take_snapshot(snapshot &out) const;
    uint32_t change_seq() const;
    // Waits until change_seq differs from `seen` or the timeout (ms, <0 =
    // forever) passes; returns the new value.
    uint32_t wait_change(uint32_t seen, int timeout_ms) const;
    // A drawing host announces itself; programs then wait, before they block
    // for a key, until the host has drawn everything they changed.
    void set_host_present(bool present);
    void mark_drawn(uint32_t seq);  // the host has drawn up to `seq`
    void wait_drawn() const;        // returns once the host drew the latest change
    // How many programs are blocked waiting for a key, and a counter bumped every
    // time one starts to wait (tests wait on it).
    int key_waiters() const;
    // Some program waits for a key and the buffer is empty: the PC is idle
    // until somebody types. Both are read under one lock.
    bool idle() const;
    uint32_t wait_seq() const;
    uint32_t wait_for_waiter(uint32_t seen, int timeout_ms) const;
    // A counter bumped whenever a program takes keys out of the buffer, and a
    // wait for it (hosts holding keys back wait here for room).
    uint32_t taken_seq() const;
    uint32_t wait_taken(uint32_t seen, int timeout_ms) const;
    // Keys typed ahead that the host holds while the buffer is full: they are
    // on their way, though not in the buffer yet.
    void set_held_keys(uint32_t count);
    uint32_t held_keys() const;
    // Wake everyone waiting on this PC (a host shutting down, a test).
    void wake_all();

private:
    bool wait_key_or_end(bool ends);
    explicit machine(int fd, state *s) : fd_(fd), s_(s) {}
    int fd_ = -1;
    state *s_ = nullptr;
};

// The PC of this program: found through ZEPHRIN_PC, or created (and then
// named in this process's environment for the children, with the PC's console
// for their standard streams: see console_pty.h). When this program created it,
// the terminal host shows it on the person's terminal: standard output when
// that is one, else the controlling terminal, standard error or input (output
// redirected to a file gets nothing). With no terminal at all it runs headless
// and nobody can type (see set_no_keyboard). Safe to call more than once.
machine &current();
// End the program: the host draws its last frame and gives the terminal back,
// then the process exits with `code` (or, after an end asked by a signal, as
// that signal would have ended it).
[[noreturn]] void exit_program(int code);
// A line for the person, kept in the PC and written on their terminal (or
// standard error) by the PC's creator once the PC is no longer shown (this
// program's own host, or pcwindow's, pctext's...); the last one given counts.
void say_at_end(const char *line);

// A program that must end in its own orderly way (its files written) takes
// the terminating signals: SIGHUP, SIGTERM, and SIGINT where no host of this
// process turns it into Ctrl-Break. Such a signal then only records itself
// and wakes the program's key waits (wait_key_or_end), and the program ends
// through exit_program.
void take_end_signals();
// The signal that asked this program to end, 0 while none did.
int end_requested();
// Records it; safe in a signal handler.
void request_end(int sig);

// The standard VGA colours.
rgb6 text_palette_colour(uint8_t index);  // 16 text colours, 6-bit
// The colour-table entry a text colour is drawn from in the text modes.
uint8_t text_dac_index(uint8_t colour);
rgb6 vga_default_colour(uint8_t index);   // mode 0x13's power-on 256 colours
// Code page 437 to Unicode (the glyphs, control codes included).
char32_t cp437_to_unicode(uint8_t code);
// Code page 437 for a typed or pasted Unicode character, 0 if none. Only the
// codes above 0x7F: below, the keyboard types them itself.
uint8_t unicode_to_cp437(char32_t c);

}  // namespace pc
