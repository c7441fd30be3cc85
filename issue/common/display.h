// SPDX-License-Identifier: GPL-3.0-or-later
// What the display programs of the issue share besides the ANSI renderer:
// reading the file to show, the error screen, screen writing, the key tables
// of the viewers and the document that the viewers page through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ansi_renderer.h"
#include "pc.h"
#include "sauce.h"

namespace zm_display {

// A larger file is not read: the error screen says why.
constexpr size_t max_file_bytes = size_t(1) << 30;
// Lines a viewer keeps (each its cells and a word): a document with more ends
// there, and its last line says so.
constexpr size_t max_document_lines = 1000000;

struct file_contents {
    std::string bytes;  // the whole file
    art_file art;       // where its text ends; its SAUCE record
    std::string_view text() const { return std::string_view(bytes).substr(0, art.text_size); }
};

// The whole file, or nothing with `error` saying why in a few words.
std::optional<file_contents> read_file(const char *name, std::string &error);

// A file that a viewer pages through. A regular file is read where a page
// needs it, so that a large article costs little memory; anything else (a
// pipe, a device) is read into memory, up to the limit.
class paged_file {
public:
    paged_file() = default;
    paged_file(paged_file &&o) noexcept;
    paged_file &operator=(paged_file &&o) noexcept;
    ~paged_file();
    // The file, or nothing with `error` saying why in a few words.
    static std::optional<paged_file> open(const char *name, std::string &error);
    const art_file &art() const { return art_; }
    // Up to `size` bytes of the text from `at` on into `to`; fewer at its end
    // (or where the file was cut short meanwhile).
    size_t read(size_t at, char *to, size_t size) const;
    // Up to `size` bytes from `at` on: where they lie in memory, or read into
    // `scratch` (of `size` bytes, made at first use); empty at the end.
    std::string_view piece(size_t at, size_t size, std::unique_ptr<char[]> &scratch) const;

private:
    int fd_ = -1;        // a regular file
    std::vector<std::string> blocks_;  // anything else, read whole
    art_file art_;       // text_size: where the text ends in the file
};

// "Title by Author" from the file's SAUCE record, made fit to show in `width`
// bytes; empty without a record or with both fields blank.
std::string caption(const art_file &art, size_t width);
// Attribute bit 7 as the file wants it: bright backgrounds for art saved with
// iCE colours, blink for everything else. `until_end`: blink comes back when
// the program ends (a viewer); otherwise the setting stays with the screen
// the program leaves (a menu).
void use_colours_of(pc::machine &m, const art_file &art, bool until_end);

// The program's PC, in a text mode: a program started while a picture was up
// shows its text all the same.
pc::machine &start();

// Screen writing, clipped at the right edge.
void put_text(pc::machine &m, int row, int col, std::string_view text, uint8_t attr);
void fill_row(pc::machine &m, int row, uint8_t attr);
// A run of texts in their own colours, as a status line's key help.
struct segment {
    std::string_view text;
    uint8_t attr;
};
int width_of(std::span<const segment> run);
void put_segments(pc::machine &m, int row, int col, std::span<const segment> run);
void clear_screen(pc::machine &m, uint8_t attr = ansi::default_attr);
// A name from the command line made fit to show: at most `width` bytes, no
// control bytes.
std::string shown_name(std::string_view name, size_t width);

// A framed message in the middle of a cleared screen.
void message_box(pc::machine &m, std::string_view title, const std::vector<std::string> &lines);
// The error screen: the message, "Press any key to return." when
// `wait_for_key`, and the end of the program with exit code 1.
[[noreturn]] void fail(pc::machine &m, std::string_view program, std::string_view message, bool wait_for_key);
// The file named by the one argument, or the error screen.
file_contents file_from_arguments(pc::machine &m, std::string_view program, int argc, char **argv,
                                  bool wait_on_error = true);
paged_file paged_file_from_arguments(pc::machine &m, std::string_view program, int argc, char **argv);

// What a key does in a viewer.
enum class action { none, quit, line_up, line_down, page_up, page_down, top, bottom, find, find_next };
struct key_binding {
    std::string_view key;  // a key name as pc::key_by_name knows it
    action what;
};
// The action of `word` by `table`: extended keys match by scan code, typed
// characters by character, letters in either case. Ctrl-Break always quits.
action lookup(std::span<const key_binding> table, uint16_t word);

// A file rendered into lines of cells, as the viewers page through it. The
// lines are rendered as far as they are asked for, and again where a page
// needs them: what is kept is a point to go on from every so many lines (the
// renderer's state and its live rows), and the lines of the last pages asked
// for. The first page shows before the rest of a large file is read.
struct paced_page;
class document {
public:
    // With `page`, the first page shows there as the PC's line brings it
    // (`page` lives as long as the document).
    explicit document(paged_file file, const paced_page *page = nullptr);
    document(const document &) = delete;
    document &operator=(const document &) = delete;
    ~document();
    // Whether the document has more than `n` lines; renders as far as it takes.
    bool has_line(size_t n);
    // Every line: renders to the end.
    size_t size();
    // Whether the lines are counted: size() costs nothing more.
    bool complete() const;
    // A text so short that counting its lines costs less than drawing a page
    // twice: a viewer counts it before its first page.
    bool short_text() const;
    // More lines than max_document_lines: the last line (after size()) says so.
    bool cut();
    // Line `n`; empty cells past the end.
    ansi::line line(size_t n);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// While the rest of a large file is read: the host shows the screen as it
// stands (the first page) now rather than when a frame is due.
void show_now(pc::machine &m);

// Lines first.. of `doc` onto screen rows top..top+count-1; blank rows below
// the end.
void draw_window(pc::machine &m, document &doc, size_t first, int top, int count);

// Hides the cursor while a viewer runs; `finish` puts the old shape back.
void hide_cursor(pc::machine &m);
// The end of a display program: the cursor as it was, then pc::exit_program.
[[noreturn]] void finish(pc::machine &m, int code);

}  // namespace zm_display
