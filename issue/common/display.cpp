#include "display.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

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
constexpr uint8_t limit_note_attr = 0x4F;

char fold(uint8_t ch) { return char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); }

}  // namespace

std::optional<file_contents> read_file(const char *name, std::string &error) {
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        error = std::strerror(EISDIR);
        return std::nullopt;
    }
    // Sized by the file, one byte over to see the end at once; a file that
    // grows meanwhile, or a pipe, makes room as it goes, up to a limit that
    // the error screen states.
    auto too_large = [&] {
        close(fd);
        error = "larger than " + std::to_string(max_file_bytes >> 20) + " MiB, too large to show";
        return std::nullopt;
    };
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > max_file_bytes) return too_large();
    file_contents f;
    try {
        f.bytes.resize(S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : first_read);
        size_t got = 0;
        for (;;) {
            if (got == f.bytes.size()) {
                if (got > max_file_bytes) return too_large();
                f.bytes.resize(f.bytes.size() * 2);
            }
            ssize_t n = read(fd, f.bytes.data() + got, f.bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            got += size_t(n);
        }
        if (got > max_file_bytes) return too_large();
        f.bytes.resize(got);
    } catch (const std::bad_alloc &) {
        close(fd);
        error = "not enough memory to show it";
        return std::nullopt;
    }
    close(fd);
    f.art = split_sauce(f.bytes);
    return f;
}

std::string caption(const file_contents &file, size_t width) {
    if (!file.art.info) return {};
    const sauce &s = *file.art.info;
    std::string c = s.title;
    if (!s.author.empty()) c += (c.empty() ? "by " : " by ") + s.author;
    return c.empty() ? c : shown_name(c, width);
}

void use_colours_of(pc::machine &m, const file_contents &file, bool until_end) {
    bool ice = file.art.info && file.art.info->ice_colours;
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

document render_document(const file_contents &file, const paced_page *page) {
    ansi::line_buffer buffer(max_document_lines);
    ansi::renderer r(buffer);
    if (file.art.info) r.set_width(file.art.info->width);
    constexpr size_t chunk = 64 * 1024;
    std::string_view rest = file.text();
    buffer.expect(rest.size());
    if (page) rest = pace_first_page(*page, r, buffer, rest);
    while (!rest.empty() && !r.ended() && !buffer.full()) {
        r.feed(rest.substr(0, chunk));
        rest.remove_prefix(std::min(chunk, rest.size()));
    }
    document doc{buffer.take_document(r.row(), r.col()), buffer.full()};
    if (doc.cut) {
        std::string note = " The viewer shows the first " + std::to_string(max_document_lines) +
                           " lines of this file; the rest is not shown. ";
        ansi::line l;
        l.fill({' ', limit_note_attr});
        for (size_t i = 0; i < note.size() && i < l.size(); ++i) l[i] = {uint8_t(note[i]), limit_note_attr};
        doc.lines.push_back(l);
    }
    return doc;
}

void draw_window(pc::machine &m, const ansi::document_lines &doc, size_t first, int top, int count) {
    std::array<ansi::line, pc::text_rows> rows;  // the whole window in one service
    count = std::clamp(count, 0, pc::text_rows);
    for (int i = 0; i < count; ++i) {
        size_t n = first + size_t(i);
        if (n < doc.size())
            rows[size_t(i)] = doc[n];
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
