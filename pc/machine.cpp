// SPDX-License-Identifier: GPL-3.0-or-later
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <new>

#include "font.h"
#include "platform.h"
#include "state.h"

namespace pc {

namespace {

constexpr int creator_check_ms = 1000;  // how often a key wait on a PC without a console looks for its creator

// Writers wake sleepers with a system call only when the word's sleeper
// count says somebody sleeps: the screen changes with almost every service,
// and most have nobody waiting. The shared state is written by other
// programs too, so nothing read from it is trusted: a count spoiled to 0
// could leave a sleeper asleep. So only the screen's change event (whose
// sleepers are hosts, which also wake for their own input) relies on the
// count; every other event (keys, frames drawn, waits, keys taken) is rare
// enough to wake its sleepers always. Sleepers then sleep until woken, with
// no timer: a waiting PC costs no wake-up.
void bump(event_word &e) {
    e.seq.fetch_add(1, std::memory_order_seq_cst);
    if (e.sleepers.load(std::memory_order_seq_cst) != 0) platform::wake(e.seq);
}

void bump_and_wake(event_word &e) {
    e.seq.fetch_add(1, std::memory_order_seq_cst);
    platform::wake(e.seq);
}

// Sleeps while e.seq == seen. Returns false on time-out.
bool sleep_on(event_word &e, uint32_t seen, int timeout_ms) {
    // A count that wraps through 0 would tell writers nobody sleeps.
    if (e.sleepers.fetch_add(1, std::memory_order_seq_cst) == UINT32_MAX) e.sleepers.fetch_add(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool woken = true;
    while (e.seq.load(std::memory_order_seq_cst) == seen) {
        int slice = -1;
        if (timeout_ms >= 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                woken = false;
                break;
            }
            slice = int(std::min<long long>(left, INT_MAX));
        }
        platform::wait(e.seq, seen, slice);
    }
    uint32_t n = e.sleepers.load();
    while (n != 0 && !e.sleepers.compare_exchange_weak(n, n - 1)) {
    }
    return woken;
}

// The PC's lock for one service. Its events are bumped under the lock and
// their sleepers woken after it is let go: a sleeper woken while the lock is
// still held would find it taken and sleep again until the release.
class guard {
public:
    explicit guard(state *s) : s_(s) { platform::lock(*s_); }
    ~guard() {
        platform::unlock(*s_);
        for (int i = 0; i < pending_; ++i)
            if (always_[i] || wakes_[i]->sleepers.load(std::memory_order_seq_cst) != 0) platform::wake(wakes_[i]->seq);
    }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;

    state &s() const { return *s_; }
    // As bump and bump_and_wake, the wake after the release.
    void bump(event_word &e) { later(e, false); }
    void bump_and_wake(event_word &e) { later(e, true); }

private:
    void later(event_word &e, bool always) {
        e.seq.fetch_add(1, std::memory_order_seq_cst);
        for (int i = 0; i < pending_; ++i)
            if (wakes_[i] == &e) {
                always_[i] = always_[i] || always;
                return;
            }
        if (pending_ == max_pending) {  // never with the services below; woken at once rather than lost
            platform::wake(e.seq);
            return;
        }
        wakes_[pending_] = &e;
        always_[pending_++] = always;
    }
    static constexpr int max_pending = 4;
    state *s_;
    event_word *wakes_[max_pending];
    bool always_[max_pending];
    int pending_ = 0;
};

using platform::process_alive;

// The power-on colour table of mode 0x13: the 16 EGA colours, 16 greys, then
// three intensities x three saturations of a 24-step colour wheel, then black.
struct wheel_levels {
    uint8_t v[5];
};
constexpr uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
constexpr wheel_levels wheels[9] = {
    {{0, 16, 31, 47, 63}}, {{31, 39, 47, 55, 63}}, {{45, 49, 54, 58, 63}},
    {{0, 7, 14, 21, 28}},  {{14, 17, 21, 24, 28}}, {{20, 22, 24, 26, 28}},
    {{0, 4, 8, 12, 16}},   {{8, 10, 12, 14, 16}},  {{11, 12, 13, 15, 16}},
};
// The wheel from blue through magenta, red, yellow, green and cyan, as level
// indices (0 = lowest, 4 = highest) of red, green, blue.
constexpr uint8_t wheel_steps[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

// The EGA-compatible 64 colours that the BIOS loads for the 16-colour modes:
// bits 0-2 add two thirds of blue, green, red; bits 3-5 one third.
rgb6 ega_colour(uint8_t i) {
    auto part = [i](int hi, int lo) { return uint8_t(((i >> hi) & 1) * 42 + ((i >> lo) & 1) * 21); };
    return {part(2, 5), part(1, 4), part(0, 3)};
}

// Text colour c is drawn from this colour-table entry (the attribute
// controller's default palette registers).
constexpr uint8_t text_dac_map[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

void load_standard_colours(state &s, uint8_t mode) {
    for (int i = 0; i < 256; ++i) s.dac[i] = mode == mode_graphics_256 ? vga_default_colour(uint8_t(i)) : rgb6{};
    if (mode != mode_graphics_256)
        for (int i = 0; i < 64; ++i) s.dac[i] = ega_colour(uint8_t(i));
}

void clear_text(state &s, uint8_t attr) {
    for (auto &row : s.text)
        for (auto &c : row) c = {' ', attr};
}

void mode_set(state &s, uint8_t mode) {
    s.mode = mode;
    clear_text(s, 0x07);
    std::memset(s.framebuffer, 0, sizeof s.framebuffer);
    load_standard_colours(s, mode);
    s.cursor_row = s.cursor_col = 0;
    s.shape = cursor_underline;
    s.bright_backgrounds = 0;  // the BIOS reloads the attribute controller: blink
}

// Cells left of the screen are dropped, the rest run on row after row up to
// the end of the screen.
void place_cells(state &s, int row, int col, const cell *cells, int count) {
    if (col < 0) {
        cells -= col;
        count += col;
        col = 0;
    }
    if (row < 0 || row >= text_rows || count <= 0) return;
    int at = row * text_columns + col;
    int n = std::min(count, text_rows * text_columns - at);
    if (n > 0) std::memcpy(&s.text[0][0] + at, cells, size_t(n) * sizeof(cell));
}

void scroll_text(state &s, int top, int left, int bottom, int right, int lines, uint8_t attr) {
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) {
        lines = height;  // a clear
    } else {
        s.scrolled_lines += uint32_t(lines);
        s.scroll_top = uint8_t(top);
        s.scroll_bottom = uint8_t(bottom);
    }
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            s.text[r][c] = r + lines <= bottom ? s.text[r + lines][c] : cell{' ', attr};
}

// Graphics-mode scrolling moves character rows of 8 pixel lines.
void scroll_graphics(state &s, int top, int left, int bottom, int right, int lines, uint8_t fill) {
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    for (int r = top; r <= bottom; ++r)
        for (int y = 0; y < 8; ++y) {
            uint8_t *dst = &s.framebuffer[(r * 8 + y) * graphics_width + left * 8];
            int width = (right - left + 1) * 8;
            if (r + lines <= bottom)
                std::memmove(dst, &s.framebuffer[((r + lines) * 8 + y) * graphics_width + left * 8], size_t(width));
            else
                std::memset(dst, fill, size_t(width));
        }
}

int screen_columns(const state &s) { return s.mode == mode_graphics_256 ? 40 : text_columns; }

// The cursor as read from the shared state, brought into the screen before it
// indexes anything: another program may have stored any value there.
struct position {
    int row, col;
};
position cursor_of(const state &s, int columns) {
    return {std::min(int(s.cursor_row), text_rows - 1), std::min(int(s.cursor_col), columns - 1)};
}

void draw_glyph(state &s, int row, int col, uint8_t ch, uint8_t colour) {
    for (int y = 0; y < 8; ++y) {
        uint8_t bits = font_8x8[ch][y];
        uint8_t *p = &s.framebuffer[(row * 8 + y) * graphics_width + col * 8];
        for (int x = 0; x < 8; ++x) p[x] = (bits & (0x80 >> x)) ? colour : 0;
    }
}

void line_feed(state &s, position &at) {
    int bottom = text_rows - 1;
    if (at.row < bottom) {
        ++at.row;
    } else if (s.mode == mode_graphics_256) {
        scroll_graphics(s, 0, 0, bottom, 39, 1, 0);
    } else {
        // The BIOS fills the new line with the attribute found at the cursor.
        uint8_t attr = s.text[at.row][std::min(at.col, text_columns - 1)].attr;
        scroll_text(s, 0, 0, bottom, text_columns - 1, 1, attr);
    }
}

}  // namespace

bool is_text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

rgb6 text_palette_colour(uint8_t index) { return ega_colour(text_dac_map[index & 15]); }
uint8_t text_dac_index(uint8_t colour) { return text_dac_map[colour & 15]; }

rgb6 vga_default_colour(uint8_t index) {
    if (index < 16) return text_palette_colour(index);
    if (index < 32) return {greys[index - 16], greys[index - 16], greys[index - 16]};
    if (index >= 248) return {};
    int block = (index - 32) / 24, step = (index - 32) % 24;
    const auto &lv = wheels[block].v;
    return {lv[wheel_steps[step][0]], lv[wheel_steps[step][1]], lv[wheel_steps[step][2]]};
}

machine machine::create() {
    platform::region r = platform::create_region();
    auto *s = new (r.s) state{};
    platform::init_lock(*s);
    s->token = platform::random_token() | 1;
    s->creator_pid = platform::self();
    s->size = sizeof(state);
    mode_set(*s, mode_text_co80);
    s->magic = state_magic;
    return machine(r.fd, s);
}

std::optional<machine> machine::open(const std::string &name, bool *spoiled) {
    if (spoiled) *spoiled = false;
    // "fd:pid:token" as name() writes it. Parsed by hand: a display program's
    // launch pays for every page of code it touches, and stdio's scanning is many.
    int fd = -1;
    long pid = 0;
    unsigned long long token = 0;
    const char *p = name.data(), *end = p + name.size();
    auto field = [&](auto &value, int base, bool last) {
        auto [next, ec] = std::from_chars(p, end, value, base);
        if (ec != std::errc() || next == p || (!last && (next == end || *next != ':'))) return false;
        p = next + 1;
        return true;
    };
    if (!field(fd, 10, false) || !field(pid, 10, false) || !field(token, 16, true) || fd < 0 || pid <= 0 ||
        pid > INT_MAX)
        return std::nullopt;
    platform::region r = platform::open_region(fd);
    if (!r.s) return std::nullopt;
    state *s = r.s;
    bool matches = s->magic == state_magic && s->token == token && s->creator_pid == pid && s->size == sizeof(state);
    if (!matches || !process_alive(pid_t(pid))) {
        if (spoiled) *spoiled = !matches && process_alive(pid_t(pid));
        r.fd = -1;  // the descriptor is the creator's name for the PC: it stays open
        platform::close_region(r);
        return std::nullopt;
    }
    return machine(fd, s);
}

machine::machine(machine &&o) noexcept : fd_(o.fd_), s_(o.s_) {
    o.fd_ = -1;
    o.s_ = nullptr;
}

machine &machine::operator=(machine &&o) noexcept {
    if (this != &o) {
        this->~machine();
        fd_ = o.fd_;
        s_ = o.s_;
        o.fd_ = -1;
        o.s_ = nullptr;
    }
    return *this;
}

machine::~machine() { platform::close_region({fd_, s_}); }

std::string machine::name() const {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%d:%d:%llx", fd_, int(s_->creator_pid), static_cast<unsigned long long>(s_->token));
    return buf;
}

void machine::set_mode(uint8_t m) {
    guard g(s_);
    mode_set(*s_, m);
    g.bump(s_->change);
}

uint8_t machine::mode() const {
    guard g(s_);
    return s_->mode;
}

void machine::set_cursor(int row, int col) {
    guard g(s_);
    s_->cursor_row = uint8_t(std::clamp(row, 0, text_rows - 1));
    s_->cursor_col = uint8_t(std::clamp(col, 0, screen_columns(*s_) - 1));
    g.bump(s_->change);
}

void machine::cursor(int &row, int &col) const {
    guard g(s_);
    position at = cursor_of(*s_, screen_columns(*s_));
    row = at.row;
    col = at.col;
}

void machine::set_cursor_shape(cursor_shape shape) {
    guard g(s_);
    s_->shape = shape;
    g.bump(s_->change);
}

cursor_shape machine::get_cursor_shape() const {
    guard g(s_);
    return s_->shape;
}

cell machine::read_cell(int row, int col) const {
    if (row < 0 || row >= text_rows || col < 0 || col >= text_columns) return {};
    guard g(s_);
    return s_->text[row][col];
}

void machine::write_cell(int row, int col, cell c) {
    if (row < 0 || row >= text_rows || col < 0 || col >= text_columns) return;
    guard g(s_);
    s_->text[row][col] = c;
    g.bump(s_->change);
}

void machine::write_cells(int row, int col, const cell *cells, int count) {
    guard g(s_);
    place_cells(*s_, row, col, cells, count);
    g.bump(s_->change);
}

void machine::write_cells(int row, int col, const cell *cells, int count, int cursor_row, int cursor_col) {
    guard g(s_);
    place_cells(*s_, row, col, cells, count);
    s_->cursor_row = uint8_t(std::clamp(cursor_row, 0, text_rows - 1));
    s_->cursor_col = uint8_t(std::clamp(cursor_col, 0, screen_columns(*s_) - 1));
    g.bump(s_->change);
}

void machine::read_cells(int row, int col, cell *out, int count) const {
    if (count <= 0) return;
    std::fill(out, out + count, cell{});  // what lies off the screen
    // The cells on the screen are one stretch of the text memory.
    int skip = std::max(0, -col), first = row * text_columns + col + skip;
    int from = std::max(first, 0), to = std::min(row * text_columns + col + count, text_rows * text_columns);
    if (from >= to) return;
    guard g(s_);
    std::memcpy(out + (from - (row * text_columns + col)), &s_->text[0][0] + from, size_t(to - from) * sizeof(cell));
}

void machine::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t fill_attr) {
    guard g(s_);
    bool graphics = s_->mode == mode_graphics_256;  // read once: others may change it meanwhile
    int cols = graphics ? 40 : text_columns;
    top = std::clamp(top, 0, text_rows - 1);
    bottom = std::clamp(bottom, 0, text_rows - 1);
    left = std::clamp(left, 0, cols - 1);
    right = std::clamp(right, 0, cols - 1);
    if (top > bottom || left > right) return;
    if (graphics)
        scroll_graphics(*s_, top, left, bottom, right, lines, fill_attr);
    else
        scroll_text(*s_, top, left, bottom, right, lines, fill_attr);
    g.bump(s_->change);
}

void machine::teletype(uint8_t ch, uint8_t colour) {
    guard g(s_);
    state &s = *s_;
    bool graphics = s.mode == mode_graphics_256;  // read once: others may change it meanwhile
    int columns = graphics ? 40 : text_columns;
    position at = cursor_of(s, columns);
    switch (ch) {
    case 7:
        s.bell_seq.fetch_add(1);
        break;
    case 8:
        if (at.col > 0) --at.col;
        break;
    case 10:
        line_feed(s, at);
        break;
    case 13:
        at.col = 0;
        break;
    default:
        if (graphics)
            draw_glyph(s, at.row, at.col, ch, colour);
        else
            s.text[at.row][at.col].ch = ch;
        if (++at.col >= columns) {
            at.col = 0;
            line_feed(s, at);
        }
    }
    s.cursor_row = uint8_t(at.row);
    s.cursor_col = uint8_t(at.col);
    g.bump(s.change);
}

void machine::set_dac(uint8_t index, rgb6 colour) {
    guard g(s_);
    s_->dac[index] = {uint8_t(colour.r & 63), uint8_t(colour.g & 63), uint8_t(colour.b & 63)};
    g.bump(s_->change);
}

rgb6 machine::dac(uint8_t index) const {
    guard g(s_);
    rgb6 c = s_->dac[index];
    return {uint8_t(c.r & 63), uint8_t(c.g & 63), uint8_t(c.b & 63)};
}

// A pixel is a byte of video memory, as on the VGA: stored and loaded without
// the PC's lock (a picture is 64,000 of them, and a hold of the lock each
// cost more than the rest of the start). A host that copies the screen
// meanwhile sees the picture as far as it is drawn, as a monitor would; the
// change count is bumped after the store, so a copy made after it sees it.
void machine::store_pixel(uint16_t offset, uint8_t value) {
    if (offset >= framebuffer_size) return;
    __atomic_store_n(&s_->framebuffer[offset], value, __ATOMIC_RELAXED);
    bump(s_->change);
}

uint8_t machine::load_pixel(uint16_t offset) const {
    if (offset >= framebuffer_size) return 0;
    return __atomic_load_n(&s_->framebuffer[offset], __ATOMIC_RELAXED);
}

void machine::bell() {
    guard g(s_);
    s_->bell_seq.fetch_add(1);
    g.bump(s_->change);
}

void machine::set_blink_enabled(bool enabled) {
    guard g(s_);
    uint8_t bright = enabled ? 0 : 1;
    if (s_->bright_backgrounds == bright) return;  // no change for a host to draw
    s_->bright_backgrounds = bright;
    g.bump(s_->change);
}

bool machine::blink_enabled() const {
    guard g(s_);
    return s_->bright_backgrounds == 0;
}

namespace {

void add_key_waiter(guard &g) {
    state &s = g.s();
    pid_t me = platform::self();
    for (auto &p : s.key_waiter_pids)
        if (p == 0) {
            p = me;
            break;
        }
    g.bump_and_wake(s.waiting);
}

void remove_key_waiter(state &s) {
    pid_t me = platform::self();
    for (auto &p : s.key_waiter_pids)
        if (p == me) {
            p = 0;
            break;
        }
}

// The keys in the buffer. A head or count that no program of ours could have
// stored (another program wrote it) empties the buffer rather than feed keys
// nobody typed; the room is told as a take is, or a host holding keys for a
// full buffer would wait for ever.
uint32_t keys_in(guard &g) {
    state &s = g.s();
    uint32_t head = s.key_head, count = s.key_count;
    if (head >= uint32_t(key_buffer_size) || count > uint32_t(key_buffer_size)) {
        s.key_head = 0;
        s.key_count = 0;
        g.bump_and_wake(s.taken);
        return 0;
    }
    return count;
}

// The slot of the n-th key from the head; in range whatever the state holds.
uint16_t &key_slot(state &s, uint32_t n) { return s.key_ring[(s.key_head + n) % uint32_t(key_buffer_size)]; }

// A key came: the key waiters are woken first, then the console, unless
// the program on the PC it found with the console lives (that program reads
// the key; the console needs it only for a Linux program, and a program on
// the PC that dies without its end's notice, as by a crash, leaves it).
void key_arrived(guard &g) {
    state &s = g.s();
    g.bump_and_wake(s.keys);
    if (!process_alive(s.console_quiet_program.load())) g.bump_and_wake(s.console);
}

// What the console decides by changed (not a key): it looks again, and so
// does its wait that counts as a key waiter.
void console_event(state &s) {
    bump_and_wake(s.keys);
    bump_and_wake(s.console);
}

uint16_t pop_key(guard &g) {
    state &s = g.s();
    uint16_t w = key_slot(s, 0);
    s.key_head = (s.key_head + 1) % key_buffer_size;
    --s.key_count;
    g.bump_and_wake(s.taken);
    return w;
}

// A wait for a key that nobody can type would last for ever: say so and end.
[[noreturn]] void no_keyboard_end() {
    std::fprintf(stderr, "%s: waiting for a key, but there is no terminal to type it on\n",
                 program_invocation_short_name);
    std::exit(1);
}

}  // namespace

void machine::set_no_keyboard() {
    guard g(s_);
    s_->no_keyboard = 1;
}

bool machine::no_keyboard() const {
    guard g(s_);
    return s_->no_keyboard != 0;
}

void machine::set_console_device(uint64_t device) {
    guard g(s_);
    s_->console_device = device;
}

uint64_t machine::console_device() const {
    guard g(s_);
    return s_->console_device;
}

void machine::set_line_speed(uint32_t bits_per_second) {
    guard g(s_);
    s_->line_speed = bits_per_second;
}

uint32_t machine::line_speed() const {
    guard g(s_);
    uint32_t v = s_->line_speed;
    return v >= min_line_speed && v <= max_line_speed ? v : 0;
}

void machine::set_end_line(std::string_view line) {
    guard g(s_);
    size_t n = std::min(line.size(), size_t(end_line_size - 1));
    std::memcpy(s_->end_line, line.data(), n);
    s_->end_line[n] = 0;
}

std::string machine::take_end_line() {
    guard g(s_);
    std::string line(s_->end_line, strnlen(s_->end_line, end_line_size));  // another program may have spoiled its end
    s_->end_line[0] = 0;
    return line;
}

void machine::add_program(pid_t pid) {
    {
        guard g(s_);
        pid_t *free_slot = nullptr;
        for (auto &p : s_->programs) {
            if (p == pid) return;
            if (!free_slot && (p == 0 || !process_alive(p))) free_slot = &p;
        }
        if (free_slot) __atomic_store_n(free_slot, pid, __ATOMIC_RELEASE);  // read without the lock
    }
    console_event(*s_);  // the console looks again at who has its keys
}

void machine::remove_program(pid_t pid) {
    {
        guard g(s_);
        for (auto &p : s_->programs)
            if (p == pid) __atomic_store_n(&p, 0, __ATOMIC_RELEASE);
    }
    console_event(*s_);
}

// Without the lock: the console reads the list just as a program that has
// come starts to draw, whose services would otherwise find the lock taken
// (or wake the console asleep on it). Each slot is read whole; a change
// after the read tells the console to look again.
int machine::programs(pid_t *out, int max) const {
    int n = 0;
    for (pid_t &slot : s_->programs) {
        pid_t p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
        if (p > 0 && n < max) out[n++] = p;
    }
    return n;
}

void machine::settle_console() {
    uint32_t ask = s_->settle.seq.fetch_add(1) + 1;
    console_event(*s_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        uint32_t done = s_->settled.seq.load();
        if (int32_t(done - ask) >= 0) return;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;  // a console that never answers is waited for a while only
        sleep_on(s_->settled, done, int(left));
    }
}

uint32_t machine::settle_asks() const { return s_->settle.seq.load(); }

void machine::settled(uint32_t ask) {
    s_->settled.seq.store(ask);
    platform::wake(s_->settled.seq);
}

void machine::unread_keys(const uint16_t *words, int count) {
    guard g(s_);
    uint32_t have = keys_in(g);
    count = std::min(count, int(key_buffer_size - have));
    if (count <= 0) return;
    s_->key_head = (s_->key_head + uint32_t(key_buffer_size - count)) % uint32_t(key_buffer_size);
    for (int i = 0; i < count; ++i) key_slot(*s_, uint32_t(i)) = words[i];
    s_->key_count = have + uint32_t(count);
    key_arrived(g);
}

namespace {

std::atomic<int> end_signal{0};

}  // namespace

void request_end(int sig) {
    int none = 0;
    end_signal.compare_exchange_strong(none, sig);
}

int end_requested() { return end_signal.load(); }

void machine::wait_key() {
    while (!wait_key_or_end(false)) {
    }
}

bool machine::wait_key_or_end() { return wait_key_or_end(true); }

bool machine::wait_key_or_end(bool ends) {
    bool counted = false, drawn = false, look_for_creator = false;
    for (;;) {
        uint32_t seen;
        {
            guard g(s_);
            if (keys_in(g) > 0 || (ends && end_requested())) {
                if (counted) remove_key_waiter(*s_);
                return keys_in(g) > 0;
            }
            if (s_->no_keyboard) no_keyboard_end();
            // Counted before the host is waited for: a host that paces its
            // frames draws at once when the screen has settled.
            if (!counted) add_key_waiter(g);
            counted = true;
            seen = s_->keys.seq.load();
        }
        // Nobody types on a PC whose creator has gone: end as a hang-up would.
        // Looked at after a wake that brought no key (a key is taken, whoever
        // typed it): a PC with a console has a watcher that wakes every
        // sleeper when the creator ends, so the look costs nothing while the
        // creator lives; without one it is made once a second.
        if (look_for_creator && !process_alive(s_->creator_pid)) {
            {
                guard g(s_);
                remove_key_waiter(*s_);
            }
            std::raise(SIGHUP);
            if (ends && end_requested()) return false;  // the program ends in its own way
            std::_Exit(128 + SIGHUP);  // SIGHUP ignored or caught: the wait ends all the same
        }
        if (!drawn) {
            // A key (or an end's wake) meanwhile moves the count seen under
            // the lock, and the sleep below ends at once: no second hold of
            // the lock, which the host this wait woke may be taking just then.
            wait_drawn();
            drawn = true;
        }
        // (The creator itself has nobody to look for.)
        bool creator = s_->creator_pid == platform::self();
        bool watched = s_->console_device != 0;
        bool woken = sleep_on(s_->keys, seen, creator || watched ? -1 : creator_check_ms);
        look_for_creator = !creator && (watched || !woken);
    }
}

bool machine::wait_key(int timeout_ms) {
    {
        guard g(s_);
        if (keys_in(g) > 0) return true;
        add_key_waiter(g);  // before the host is waited for, as in wait_key()
    }
    wait_drawn();
    uint32_t seen;
    {
        guard g(s_);
        seen = s_->keys.seq.load();
        if (keys_in(g) > 0) timeout_ms = 0;
    }
    if (timeout_ms != 0) sleep_on(s_->keys, seen, timeout_ms);
    guard g(s_);
    remove_key_waiter(*s_);
    return keys_in(g) > 0;
}

uint32_t machine::key_arrival_seq() const { return s_->keys.seq.load(); }

uint32_t machine::wait_key_arrival(uint32_t seen, int timeout_ms) const {
    sleep_on(s_->keys, seen, timeout_ms);
    return s_->keys.seq.load();
}

uint32_t machine::console_seq() const { return s_->console.seq.load(); }

void machine::wait_console(uint32_t seen, pid_t quiet_program, int timeout_ms) {
    s_->console_quiet_program.store(quiet_program);
    sleep_on(s_->console, seen, timeout_ms);
    s_->console_quiet_program.store(0);
}

void machine::wake_key_sleepers() { console_event(*s_); }

uint16_t machine::read_key() {
    for (;;) {
        wait_key();
        guard g(s_);
        if (keys_in(g) > 0) return pop_key(g);
    }
}

std::optional<uint16_t> machine::peek_key() const {
    guard g(s_);
    if (keys_in(g) == 0) return std::nullopt;
    return key_slot(*s_, 0);
}

std::optional<uint16_t> machine::poll_key() {
    guard g(s_);
    if (keys_in(g) == 0) return std::nullopt;
    return pop_key(g);
}

void machine::flush_keys() {
    guard g(s_);
    s_->key_count = 0;
    g.bump_and_wake(s_->taken);
}

bool machine::push_key(uint16_t word) {
    if (offer_key(word)) return true;
    guard g(s_);
    s_->bell_seq.fetch_add(1);  // the BIOS beeps at a full buffer
    g.bump(s_->change);
    return false;
}

bool machine::offer_key(uint16_t word) {
    guard g(s_);
    uint32_t count = keys_in(g);
    if (count >= key_buffer_size) return false;
    key_slot(*s_, count) = word;
    s_->key_count = count + 1;
    key_arrived(g);
    return true;
}

int machine::keys_waiting() const {
    guard g(s_);
    return int(keys_in(g));
}

void machine::press_break() {
    guard g(s_);
    s_->break_flag = 1;
    uint32_t count = keys_in(g);
    if (count < key_buffer_size) {
        key_slot(*s_, count) = key_break;
        s_->key_count = count + 1;
    }
    key_arrived(g);
}

bool machine::break_flag() const {
    guard g(s_);
    return s_->break_flag != 0;
}

bool machine::take_break() {
    guard g(s_);
    bool was = s_->break_flag != 0;
    s_->break_flag = 0;
    return was;
}

snapshot machine::take_snapshot() const {
    snapshot out;
    take_snapshot(out);
    return out;
}

void machine::take_snapshot(snapshot &out) const {
    guard g(s_);
    out.change_seq = s_->change.seq.load();
    out.mode = s_->mode;
    position at = cursor_of(*s_, out.mode == mode_graphics_256 ? 40 : text_columns);
    out.cursor_row = uint8_t(at.row);
    out.cursor_col = uint8_t(at.col);
    out.shape = s_->shape;
    std::memcpy(out.text, s_->text, sizeof out.text);
    out.blink_enabled = s_->bright_backgrounds == 0;
    std::memcpy(out.framebuffer, s_->framebuffer, sizeof out.framebuffer);
    std::memcpy(out.dac, s_->dac, sizeof out.dac);
    for (auto &c : out.dac) c = {uint8_t(c.r & 63), uint8_t(c.g & 63), uint8_t(c.b & 63)};  // 6 bits, whatever was stored
    out.bell_seq = s_->bell_seq.load();
    out.scrolled_lines = s_->scrolled_lines;
    out.scroll_top = uint8_t(std::min<int>(s_->scroll_top, text_rows - 1));
    out.scroll_bottom = uint8_t(std::clamp<int>(s_->scroll_bottom, out.scroll_top, text_rows - 1));
}

uint32_t machine::change_seq() const { return s_->change.seq.load(); }

uint32_t machine::wait_change(uint32_t seen, int timeout_ms) const {
    sleep_on(s_->change, seen, timeout_ms);
    return s_->change.seq.load();
}

void machine::set_host_present(bool present) {
    s_->host_present.store(present ? 1 : 0);
    if (!present) bump_and_wake(s_->drawn);
}

void machine::mark_drawn(uint32_t seq) {
    s_->drawn_upto.store(seq);
    bump_and_wake(s_->drawn);
}

void machine::wait_drawn() const {
    for (;;) {
        if (s_->host_present.load() == 0) return;
        uint32_t seen = s_->drawn.seq.load();
        if (int32_t(s_->drawn_upto.load() - s_->change.seq.load()) >= 0) return;
        // A host that has gone away mid-frame, or a state that only claims
        // a host, must not hang its programs: a frame late is only a frame late.
        if (!sleep_on(s_->drawn, seen, 1000)) return;
    }
}

namespace {

int live_key_waiters(state &s) {
    int n = 0;
    for (auto &p : s.key_waiter_pids) {
        if (p == 0) continue;
        if (process_alive(p))
            ++n;
        else
            p = 0;  // died while it waited
    }
    return n;
}

}  // namespace

int machine::key_waiters() const {
    guard g(s_);
    return live_key_waiters(*s_);
}

bool machine::idle() const {
    guard g(s_);
    return keys_in(g) == 0 && live_key_waiters(*s_) > 0;
}

uint32_t machine::taken_seq() const { return s_->taken.seq.load(); }

void machine::set_held_keys(uint32_t count) { s_->held_keys.store(count); }
uint32_t machine::held_keys() const { return s_->held_keys.load(); }

uint32_t machine::wait_taken(uint32_t seen, int timeout_ms) const {
    sleep_on(s_->taken, seen, timeout_ms);
    return s_->taken.seq.load();
}

uint32_t machine::wait_seq() const { return s_->waiting.seq.load(); }

uint32_t machine::wait_for_waiter(uint32_t seen, int timeout_ms) const {
    sleep_on(s_->waiting, seen, timeout_ms);
    return s_->waiting.seq.load();
}

void machine::wake_all() {
    bump(s_->change);
    console_event(*s_);
    bump_and_wake(s_->drawn);
    bump_and_wake(s_->waiting);
    bump_and_wake(s_->taken);
}

}  // namespace pc
