// SPDX-License-Identifier: GPL-3.0-or-later
#include "display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <utility>

#include "keys.h"
#include "line_pacer.h"

namespace zm_display {

namespace {

constexpr uint8_t box_attr = 0x4F;        // white on red: something went wrong
constexpr uint8_t box_title_attr = 0x4E;  // yellow on red
constexpr int box_text_width = 72;

// Code page 437 double frame.
constexpr uint8_t frame_top_left = 0xC9, frame_top_right = 0xBB, frame_bottom_left = 0xC8,
                  frame_bottom_right = 0xBC, frame_horizontal = 0xCD, frame_vertical = 0xBA;

constexpr std::string_view press_any_key = "Press any key to return.";

std::optional<pc::cursor_shape> saved_shape;
bool blink_at_end = false;

constexpr size_t first_read = 64 * 1024;  // for a file whose size stat cannot tell
// The most a SAUCE record takes with its comments and the Ctrl-Z before them.
constexpr size_t sauce_tail_bytes = 128 + 255 * 64 + 5 + 1;
constexpr uint8_t limit_note_attr = 0x4F;

char fold(uint8_t ch) { return char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); }

}  // namespace

namespace {

std::string too_large_error() { return "larger than " + std::to_string(max_file_bytes >> 20) + " MiB, too large to show"; }

// Opens `name` for reading; a directory is refused.
int open_for_reading(const char *name, struct stat &st, std::string &error) {
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Reads into `to` until it is full or the input ends; -1 with `error` set.
ssize_t read_some(int fd, char *to, size_t size, std::string &error) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, to + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // a pipe with nothing yet: wait for it
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            return -1;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// All of `fd` into `out`, sized by `hint` (one byte over, to see the end at
// once); a file that grows meanwhile, or a pipe, makes room as it goes, but
// never past one byte over the limit: there the error screen says why.
bool read_all(int fd, size_t hint, std::string &out, std::string &error) {
    try {
        out.resize(std::min(hint, max_file_bytes) + 1);
        size_t got = 0;
        for (;;) {
            if (got == out.size()) {
                if (got > max_file_bytes) {
                    error = too_large_error();
                    return false;
                }
                out.resize(std::min(out.size() * 2, max_file_bytes + 1));
            }
            ssize_t n = read_some(fd, out.data() + got, out.size() - got, error);
            if (n < 0) return false;
            got += size_t(n);
            if (got < out.size()) break;
        }
        out.resize(got);
        return true;
    } catch (const std::bad_alloc &) {
        error = "not enough memory to show it";
        return false;
    }
}

// The same in blocks of `block_size` (every one full but the last), for a
// viewer: no copies as it grows, so a stream costs its own size.
bool read_blocks(int fd, size_t block_size, std::vector<std::string> &blocks, size_t &total, std::string &error) {
    total = 0;
    try {
        for (;;) {
            std::string b(block_size, '\0');
            ssize_t n = read_some(fd, b.data(), b.size(), error);
            if (n < 0) return false;
            b.resize(size_t(n));
            if (size_t(n) + 4096 < block_size) b.shrink_to_fit();  // a short last block of a stream
            total += size_t(n);
            if (total > max_file_bytes) {
                error = too_large_error();
                return false;
            }
            if (n > 0) blocks.push_back(std::move(b));
            if (size_t(n) < block_size) return true;
        }
    } catch (const std::bad_alloc &) {
        error = "not enough memory to show it";
        return false;
    }
}

}  // namespace

std::optional<file_contents> read_file(const char *name, std::string &error) {
    struct stat st {};
    int fd = open_for_reading(name, st, error);
    if (fd < 0) return std::nullopt;
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > max_file_bytes) {
        close(fd);
        error = too_large_error();
        return std::nullopt;
    }
    file_contents f;
    bool ok = read_all(fd, S_ISREG(st.st_mode) ? size_t(st.st_size) : first_read, f.bytes, error);
    close(fd);
    if (!ok) return std::nullopt;
    f.art = split_sauce(f.bytes);
    return f;
}

paged_file::paged_file(paged_file &&o) noexcept
    : fd_(std::exchange(o.fd_, -1)), blocks_(std::move(o.blocks_)), art_(std::move(o.art_)) {}

paged_file &paged_file::operator=(paged_file &&o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        blocks_ = std::move(o.blocks_);
        art_ = std::move(o.art_);
    }
    return *this;
}

paged_file::~paged_file() {
    if (fd_ >= 0) close(fd_);
}

std::optional<paged_file> paged_file::open(const char *name, std::string &error) {
    struct stat st {};
    int fd = open_for_reading(name, st, error);
    if (fd < 0) return std::nullopt;
    paged_file f;
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > max_file_bytes) {
        close(fd);
        error = too_large_error();
        return std::nullopt;
    }
    // Anything but a regular file, and a file no larger than a SAUCE record
    // with its comments, is kept whole.
    size_t size = size_t(st.st_size);
    if (!S_ISREG(st.st_mode) || size <= sauce_tail_bytes) {
        bool ok = read_blocks(fd, S_ISREG(st.st_mode) ? size + 1 : 1 << 20, f.blocks_, size, error);
        close(fd);
        if (!ok) return std::nullopt;
    } else {
        f.fd_ = fd;
    }
    // The SAUCE record and its comments lie in the file's last bytes.
    size_t tail = std::min(size, sauce_tail_bytes);
    auto end = std::unique_ptr<char[]>(new char[tail]);
    f.art_.text_size = size;  // read() stops where the file does
    size_t got = f.read(size - tail, end.get(), tail);
    f.art_ = split_sauce(std::string_view(end.get(), got));
    f.art_.text_size += size - tail;
    return f;
}

std::string_view paged_file::piece(size_t at, size_t size, std::unique_ptr<char[]> &scratch) const {
    if (at >= art_.text_size) return {};
    if (fd_ < 0) {  // within one block
        const std::string &b = blocks_[at / blocks_[0].size()];
        size_t from = at % blocks_[0].size();
        return std::string_view(b).substr(from, std::min({size, b.size() - from, art_.text_size - at}));
    }
    if (!scratch) scratch.reset(new char[size]);
    return {scratch.get(), read(at, scratch.get(), size)};
}

size_t paged_file::read(size_t at, char *to, size_t size) const {
    if (at >= art_.text_size) return 0;
    size = std::min(size, art_.text_size - at);
    if (fd_ < 0) {
        for (size_t done = 0; done < size;) {
            // Every block but the last is full.
            const std::string &b = blocks_[(at + done) / blocks_[0].size()];
            size_t from = (at + done) % blocks_[0].size(), n = std::min(size - done, b.size() - from);
            std::memcpy(to + done, b.data() + from, n);
            done += n;
        }
        return size;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd_, to + got, size - got, off_t(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // cut short meanwhile, or unreadable: the text ends here
        got += size_t(n);
    }
    return got;
}

std::string caption(const art_file &art, size_t width) {
    if (!art.info) return {};
    const sauce &s = *art.info;
    std::string c = s.title;
    if (!s.author.empty()) c += (c.empty() ? "by " : " by ") + s.author;
    return c.empty() ? c : shown_name(c, width);
}

void use_colours_of(pc::machine &m, const art_file &art, bool until_end) {
    bool ice = art.info && art.info->ice_colours;
    m.set_blink_enabled(!ice);
    if (ice && until_end) blink_at_end = true;
}

pc::machine &start() {
    pc::machine &m = pc::current();
    if (!pc::is_text_mode(m.mode())) m.set_mode(pc::mode_text_co80);
    return m;
}

void put_text(pc::machine &m, int row, int col, std::string_view text, uint8_t attr) {
    if (col < 0 || col >= pc::text_columns) return;
    std::array<pc::cell, pc::text_columns> cells;
    int n = int(std::min(text.size(), size_t(pc::text_columns - col)));
    for (int i = 0; i < n; ++i) cells[size_t(i)] = {uint8_t(text[size_t(i)]), attr};
    if (n > 0) m.write_cells(row, col, cells.data(), n);
}

void fill_row(pc::machine &m, int row, uint8_t attr) { m.scroll_up(row, 0, row, pc::text_columns - 1, 0, attr); }

int width_of(std::span<const segment> run) {
    int w = 0;
    for (const auto &s : run) w += int(s.text.size());
    return w;
}

void put_segments(pc::machine &m, int row, int col, std::span<const segment> run) {
    for (const auto &s : run) {
        put_text(m, row, col, s.text, s.attr);
        col += int(s.text.size());
    }
}

void clear_screen(pc::machine &m, uint8_t attr) {
    m.scroll_up(0, 0, pc::text_rows - 1, pc::text_columns - 1, 0, attr);
    m.set_cursor(0, 0);
}

std::string shown_name(std::string_view name, size_t width) {
    std::string s;
    for (unsigned char ch : name) s += ch < 0x20 || ch == 0x7F ? '?' : char(ch);
    if (s.size() > width) s = s.substr(0, width > 3 ? width - 3 : 0) + "...";
    return s;
}

void message_box(pc::machine &m, std::string_view title, const std::vector<std::string> &lines) {
    clear_screen(m);
    size_t inner = title.size() + 4;
    for (const auto &l : lines) inner = std::max(inner, l.size());
    inner = std::min<size_t>(inner, box_text_width);
    int width = int(inner) + 4;  // frame and one blank each side
    int height = int(lines.size()) + 4;
    int left = (pc::text_columns - width) / 2, top = (pc::text_rows - height) / 2;

    std::string rule(size_t(width - 2), char(frame_horizontal));
    put_text(m, top, left, std::string(1, char(frame_top_left)) + rule + char(frame_top_right), box_attr);
    for (int r = 1; r < height - 1; ++r)
        put_text(m, top + r, left,
                 std::string(1, char(frame_vertical)) + std::string(size_t(width - 2), ' ') + char(frame_vertical),
                 box_attr);
    put_text(m, top + height - 1, left, std::string(1, char(frame_bottom_left)) + rule + char(frame_bottom_right),
             box_attr);
    put_text(m, top, left + 2, " " + std::string(title) + " ", box_title_attr);
    for (size_t i = 0; i < lines.size(); ++i)
        put_text(m, top + 2 + int(i), left + 2, lines[i].substr(0, inner), box_attr);
    m.set_cursor(top + height, 0);
}

void fail(pc::machine &m, std::string_view program, std::string_view message, bool wait_for_key) {
    std::vector<std::string> lines{std::string(message)};
    if (wait_for_key) {
        lines.emplace_back();
        lines.emplace_back(press_any_key);
    }
    hide_cursor(m);
    message_box(m, program, lines);
    if (wait_for_key) m.read_key();
    finish(m, 1);
}

file_contents file_from_arguments(pc::machine &m, std::string_view program, int argc, char **argv,
                                  bool wait_on_error) {
    if (argc < 2 || argv[1][0] == '\0')
        fail(m, program, "No file to show. Usage: " + std::string(program) + " FILE", wait_on_error);
    std::string error;
    auto f = read_file(argv[1], error);
    if (!f) fail(m, program, "Cannot open " + shown_name(argv[1], 40) + ": " + error, wait_on_error);
    return std::move(*f);
}

paged_file paged_file_from_arguments(pc::machine &m, std::string_view program, int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '\0') fail(m, program, "No file to show. Usage: " + std::string(program) + " FILE", true);
    std::string error;
    auto f = paged_file::open(argv[1], error);
    if (!f) fail(m, program, "Cannot open " + shown_name(argv[1], 40) + ": " + error, true);
    return std::move(*f);
}

action lookup(std::span<const key_binding> table, uint16_t word) {
    if (word == pc::key_break) return action::quit;
    uint8_t ch = pc::key_char(word);
    bool extended = ch == 0 || ch == 0xE0;
    for (const auto &b : table) {
        auto k = pc::key_by_name(b.key);
        if (!k) continue;
        uint8_t kch = pc::key_char(*k);
        bool k_extended = kch == 0 || kch == 0xE0;
        if (extended ? k_extended && pc::key_scan(*k) == pc::key_scan(word) : !k_extended && fold(kch) == fold(ch))
            return b.what;
    }
    return action::none;
}

namespace {

// A point to render on from: every so many lines, or so much input without
// enough lines (art that draws over one screen again and again).
constexpr size_t lines_between_points = 1024;
constexpr size_t bytes_between_points = 256 * 1024;
constexpr size_t feed_chunk = 16 * 1024;
// The renderer goes on by this much at a time: a first page costs the lines
// it shows, not the rest of the chunk read.
constexpr size_t feed_step = 512;
// A text up to this size is counted before its first page is drawn, in one
// piece (it costs less than showing the page twice).
constexpr size_t count_chunk = 64 * 1024;
// Ranges of lines kept rendered: the page shown and the one before or after.
constexpr size_t kept_ranges = 2;

// The live rows of a renderer whose lines go to `take` as they scroll off,
// counted.
class counting_buffer final : public ansi::line_buffer {
public:
    explicit counting_buffer(std::function<void(const ansi::line &)> take) : take_(std::move(take)) {}
    size_t count = 0;  // lines that have left the live rows

private:
    void keep(const ansi::line &l) override {
        ++count;
        take_(l);
    }
    std::function<void(const ansi::line &)> take_;
};

// The document's line count of text that only goes forward (glyphs, tabs,
// line ends and colours, as most articles are), without rendering it. Such
// text writes a cell twice only after a CR, so a line needs no cells: it
// shows something when a glyph that is not a blank was written to it, or
// anything on a background colour, or when a scroll filled it in one (the
// new row gets the pen's background) and not every cell was written over.
// Anything else (a cursor move, an erase, a glyph after a CR that draws over
// the line, a backspace, art wider than the screen) is not forward: the
// renderer counts it.
class forward_count {
public:
    explicit forward_count(const art_file &art) : forward_(!art.info || art.info->width <= ansi::columns) {}
    // The next bytes of the text; false once it is not forward.
    bool feed(std::string_view text) {
        const auto *p = reinterpret_cast<const uint8_t *>(text.data());
        size_t i = 0, n = text.size();
        while (i < n && forward_ && !stopped_) {
            if (in_csi_) {
                i = csi(p, i, n);
                continue;
            }
            uint8_t ch = p[i++];
            if (escape_) {
                escape_ = false;  // a lone ESC goes, the byte after it stays
                if (ch == '[') {
                    in_csi_ = true;
                    count_ = 0;
                    value_ = -1;
                    effect_ = -1;
                    continue;
                }
            }
            switch (ch) {
            case 0x07: break;  // BEL: nothing moves
            case 0x09: tab(); break;
            case 0x0A: line_feed(); break;
            case 0x0D:
                col_ = 0;
                returned_ = written_ > 0;
                break;
            case 0x1B: escape_ = true; break;
            case 0x1A: stopped_ = true; break;  // Ctrl-Z: the text ends
            case 0x08: forward_ = false; break;
            default: {
                size_t end = ansi::run_end(p, i, n);
                print(p + i - 1, end - i + 1);
                i = end;
            }
            }
        }
        return forward_;
    }
    // More lines than a document keeps, or Ctrl-Z: the rest does not count.
    bool stopped() const { return stopped_; }
    // At the end of the text: the lines as the document has them (the note of
    // a cut one included), and whether it was cut.
    size_t total() const { return cut_ ? last_kept_shown_ + 1 : std::max(last_shown_, shows() ? line_ + 1 : 0); }
    bool cut() const { return cut_; }

private:
    bool shows() const { return shows_ || (filled_ && written_ < size_t(ansi::columns)); }

    // As the renderer prints: the cursor stays short of the last column
    // until a glyph is written there, then the line wraps.
    void print(const uint8_t *c, size_t count) {
        if (returned_) forward_ = false;  // over what the line holds
        while (count > 0 && forward_ && !stopped_) {
            size_t along = col_ < ansi::columns - 1 ? std::min(count, size_t(ansi::columns - 1 - col_)) : 1;
            written_ += along;
            if (!shows_) shows_ = paper_ || !all_blank(c, along);
            c += along;
            count -= along;
            if (col_ < ansi::columns - 1) {
                col_ += int(along);
            } else {
                col_ = 0;
                line_feed();
            }
        }
    }

    static bool all_blank(const uint8_t *c, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (!ansi::is_blank(pc::cell{c[i], ansi::default_attr})) return false;
        return true;
    }

    void tab() {
        static constexpr uint8_t blank = ' ';
        do print(&blank, 1);
        while (col_ % 8 != 0 && forward_ && !stopped_);
    }

    void line_feed() {
        if (shows()) {
            last_shown_ = line_ + 1;
            if (line_ < max_document_lines) last_kept_shown_ = line_ + 1;
        }
        bool scrolls = line_ >= size_t(ansi::rows - 1);
        ++line_;
        filled_ = scrolls && paper_;
        shows_ = returned_ = false;
        written_ = 0;
        if (line_ >= size_t(ansi::rows - 1) && line_ - (ansi::rows - 1) > max_document_lines) stopped_ = cut_ = true;
    }

    // A CSI sequence's bytes from `i` on, its parameters counted as the
    // parser counts them; only colours are forward. Where it ends.
    size_t csi(const uint8_t *p, size_t i, size_t n) {
        while (i < n) {
            uint8_t ch = p[i++];
            if (ch >= '0' && ch <= '9') {
                if (value_ < 0 && !start_parameter()) return i;
                value_ = std::min(value_ * 10 + (ch - '0'), 9999);
            } else if (ch == ';') {
                if (value_ < 0 && !start_parameter()) return i;
                end_parameter();
            } else if (ch == 'm') {
                if (value_ >= 0) end_parameter();
                if (count_ == 0) effect_ = 0;  // ESC[m is ESC[0m
                if (effect_ >= 0) paper_ = effect_ != 0;
                in_csi_ = false;
                return i;
            } else {
                forward_ = false;
                return i;
            }
        }
        return i;
    }
    bool start_parameter() {
        if (count_ == ansi::csi_command::max_params) forward_ = false;
        ++count_;
        value_ = 0;  // an empty one is 0
        return forward_;
    }
    // The background as the colours leave it: the rest of the pen shows
    // nothing on a blank.
    void end_parameter() {
        if (value_ == 0 || value_ == 40 || value_ == 49) effect_ = 0;
        else if (value_ == 7 || (value_ >= 41 && value_ <= 47)) effect_ = 1;
        value_ = -1;
    }

    bool forward_, stopped_ = false, cut_ = false;
    bool escape_ = false, in_csi_ = false;
    int count_ = 0, value_ = -1, effect_ = -1;  // of the sequence under way: parameters, the one being read, its background (-1: none)
    bool paper_ = false;       // the pen's background is not black
    int col_ = 0;
    size_t line_ = 0;          // the cursor's, counted from the text's first
    size_t written_ = 0;       // cells written on it
    bool shows_ = false;       // one of them shows something
    bool filled_ = false;      // a scroll filled it in a background colour
    bool returned_ = false;    // a CR came after something was written on it
    size_t last_shown_ = 0, last_kept_shown_ = 0;  // lines up to the last that shows something (of those kept)
};

}  // namespace

struct document::impl {
    struct point {
        size_t offset;  // in the text
        size_t lines;   // lines before it
        ansi::renderer::saved renderer;
        ansi::line_buffer::saved_rows rows;
    };
    struct range {
        size_t first = 0;
        ansi::document_lines lines;
    };

    paged_file file;
    std::vector<point> points;
    std::vector<range> ranges;
    // The reading that finds the lines: its renderer goes on where it stopped.
    // Lines up to the last one that is not blank, past the head (whose lines
    // are looked at only at the end).
    size_t last_content = 0;
    range head;  // the first lines, kept as they come: a small file is rendered once
    counting_buffer reader_rows{[this](const ansi::line &l) {
        if (reader_rows.count <= lines_between_points)
            head.lines.push_back(l);
        else if (reader_rows.count <= max_document_lines && !ansi::is_blank(l))
            last_content = reader_rows.count;
    }};
    ansi::renderer reader{reader_rows};
    size_t offset = 0;           // what the reader has fed
    std::string_view pending;    // of the chunk read, what it has not fed yet
    std::unique_ptr<char[]> reader_buffer;  // for a file read where a page needs it: the reader's chunk
    bool done = false;
    size_t total = 0;  // when done: every line, the note of a cut one included
    bool cut = false;
    std::vector<ansi::line> tail;  // when done: the lines that never left the live rows
    std::unique_ptr<char[]> buffer;  // the same for the lines rendered again
    // The count of forward text, made without the renderer; then the rows
    // above the reader's cursor are final lines too (it never goes back up).
    struct count_of_lines {
        size_t total;
        bool cut;
    };
    std::optional<count_of_lines> counted;
    bool count_tried = false;

    const paced_page *first_page;  // still to be drawn at the line's pace

    impl(paged_file f, const paced_page *page) : file(std::move(f)), first_page(page) {
        if (file.art().info) reader.set_width(file.art().info->width);
        size_t bytes = file.art().text_size;  // most files fill lines as this guesses: no copies while the head grows
        head.lines.reserve(std::min(bytes, lines_between_points * ansi::columns), std::min(bytes / 32, lines_between_points));
        points.push_back({0, 0, reader.save(), reader_rows.save_rows()});
    }

    size_t lines_known() const {
        if (done) return total;
        size_t final_rows = counted ? size_t(reader.row()) : 0;
        return std::min(reader_rows.count + final_rows, max_document_lines);
    }

    // Renders on by a step of the text; at the end, the last lines.
    void read_on() {
        bool full = reader_rows.count > max_document_lines;
        if (pending.empty() && !reader.ended() && !full) pending = file.piece(offset, feed_chunk, reader_buffer);
        if (reader.ended() || full || pending.empty()) return finish();
        size_t before = pending.size();
        if (first_page) {
            pending = pace_first_page(*first_page, reader, reader_rows, pending);
            first_page = nullptr;
        }
        if (pending.size() == before) {  // nothing went at the line's pace
            size_t n = std::min(pending.size(), feed_step);
            reader.feed(pending.substr(0, n));
            pending.remove_prefix(n);
        }
        offset += before - pending.size();
        if (offset == file.art().text_size) return finish();
        const point &p = points.back();
        if (reader_rows.count - p.lines >= lines_between_points || offset - p.offset >= bytes_between_points)
            points.push_back({offset, reader_rows.count, reader.save(), reader_rows.save_rows()});
    }

    void finish() {
        done = true;
        if (last_content == 0)
            for (size_t n = head.lines.size(); n > 0 && last_content == 0; --n)
                if (!ansi::is_blank(head.lines[n - 1])) last_content = n;
        if (reader_rows.count > max_document_lines) {
            // The live rows no longer follow on from the lines kept.
            cut = true;
            total = last_content;
        } else {
            total = last_content;
            int last = reader_rows.last_row(reader.row(), reader.col());
            for (int r = 0; r <= last; ++r) tail.push_back(reader_rows.live_row(r));
            while (!tail.empty() && ansi::is_blank(tail.back())) tail.pop_back();
            if (!tail.empty()) total = reader_rows.count + tail.size();
        }
        if (cut) ++total;
    }

    bool has_line(size_t n) {
        while (!done && lines_known() <= n) read_on();
        return n < lines_known();
    }

    // The whole text through forward_count; nothing when it is not forward.
    void count_forward() {
        count_tried = true;
        forward_count c(file.art());
        std::unique_ptr<char[]> scratch;
        for (size_t at = 0; !c.stopped();) {
            std::string_view text = file.piece(at, count_chunk, scratch);
            if (text.empty()) break;
            if (!c.feed(text)) return;
            at += text.size();
        }
        counted = count_of_lines{c.total(), c.cut()};
    }

    // Whether the lines are counted without rendering the rest (or already
    // are). Only a short text: a long one is rendered to the end at once,
    // which its End and its searches would want anyway.
    bool count() {
        if (!done && !count_tried && file.art().text_size <= count_chunk) count_forward();
        return done || counted;
    }
    size_t size() {
        if (!count())
            while (!done) read_on();
        return done ? total : counted->total;
    }
    bool is_cut() {
        size();
        return done ? cut : counted->cut;
    }

    ansi::line cut_note() const {
        std::string note = " The viewer shows the first " + std::to_string(max_document_lines) +
                           " lines of this file; the rest is not shown. ";
        ansi::line l;
        l.fill({' ', limit_note_attr});
        for (size_t i = 0; i < note.size() && i < l.size(); ++i) l[i] = {uint8_t(note[i]), limit_note_attr};
        return l;
    }

    ansi::line line(size_t n) {
        if (!has_line(n)) return {};
        if (done && cut && n + 1 == total) return cut_note();
        if (done && n >= reader_rows.count) return tail[n - reader_rows.count];
        if (n >= reader_rows.count) return reader_rows.live_row(int(n - reader_rows.count));  // above the cursor of forward text
        // The lines from the last point at or before line n, up to the next point.
        size_t k = size_t(std::upper_bound(points.begin(), points.end(), n,
                                           [](size_t v, const point &p) { return v < p.lines; }) -
                          points.begin()) - 1;
        if (n < head.lines.size()) return head.lines[n];
        for (auto &r : ranges)
            if (r.first <= n && n < r.first + r.lines.size()) return r.lines[n - r.first];
        size_t end = k + 1 < points.size() ? points[k + 1].lines : reader_rows.count;
        range r = render_range(points[k], end);
        if (ranges.size() == kept_ranges) ranges.erase(ranges.begin());
        ranges.push_back(std::move(r));
        const range &got = ranges.back();
        return n - got.first < got.lines.size() ? got.lines[n - got.first] : ansi::line{};
    }

    // Lines from point `p` up to line `end`, rendered again.
    range render_range(const point &p, size_t end) {
        range out;
        out.first = p.lines;
        out.lines.reserve(size_t(ansi::columns) * (end - p.lines), end - p.lines);
        counting_buffer rows([&](const ansi::line &l) { out.lines.push_back(l); });
        ansi::renderer r(rows);
        r.restore(p.renderer);
        rows.restore_rows(p.rows);
        rows.count = p.lines;
        for (size_t at = p.offset; rows.count < end;) {
            std::string_view text = r.ended() ? std::string_view() : file.piece(at, feed_chunk, buffer);
            if (text.empty()) break;
            r.feed(text);
            at += text.size();
        }
        return out;
    }
};

document::document(paged_file file, const paced_page *page) : impl_(std::make_unique<impl>(std::move(file), page)) {}
document::~document() = default;
bool document::has_line(size_t n) { return impl_->has_line(n); }
bool document::complete() const { return impl_->done || impl_->counted; }
bool document::short_text() const { return impl_->file.art().text_size <= count_chunk; }
size_t document::size() { return impl_->size(); }
bool document::cut() { return impl_->is_cut(); }
ansi::line document::line(size_t n) { return impl_->line(n); }

void show_now(pc::machine &m) {
    m.wait_key(0);  // a program that waits is settled: the host draws at once
}

void draw_window(pc::machine &m, document &doc, size_t first, int top, int count) {
    std::array<ansi::line, pc::text_rows> rows;  // the whole window in one service
    count = std::clamp(count, 0, pc::text_rows);
    for (int i = 0; i < count; ++i) {
        size_t n = first + size_t(i);
        if (doc.has_line(n))
            rows[size_t(i)] = doc.line(n);
        else
            rows[size_t(i)].fill({' ', ansi::default_attr});
    }
    if (count > 0) m.write_cells(top, 0, rows[0].data(), count * pc::text_columns);
}

void hide_cursor(pc::machine &m) {
    if (!saved_shape) saved_shape = m.get_cursor_shape();
    m.set_cursor_shape(pc::cursor_hidden);
}

void finish(pc::machine &m, int code) {
    if (saved_shape) m.set_cursor_shape(*saved_shape);
    if (blink_at_end) m.set_blink_enabled(true);
    pc::exit_program(code);
}

}  // namespace zm_display
