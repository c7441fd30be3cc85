// What the display programs of the issue share besides the ANSI renderer:
// reading the file to show, the error screen, screen writing, the key tables
// of the viewers and the document that the viewers page through.
#pragma once

#include <cstddef>
#include <cstdint>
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
// "Title by Author" from the file's SAUCE record, made fit to show in `width`
// bytes; empty without a record or with both fields blank.
std::string caption(const file_contents &file, size_t width);
// Attribute bit 7 as the file wants it: bright backgrounds for art saved with
// iCE colours, blink for everything else. `until_end`: blink comes back when
// the program ends (a viewer); otherwise the setting stays with the screen
// the program leaves (a menu).
void use_colours_of(pc::machine &m, const file_contents &file, bool until_end);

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

// What a key does in a viewer.
enum class action { none, quit, line_up, line_down, page_up, page_down, top, bottom, find, find_next };
struct key_binding {
    std::string_view key;  // a key name as pc::key_by_name knows it
    action what;
};
// The action of `word` by `table`: extended keys match by scan code, typed
// characters by character, letters in either case. Ctrl-Break always quits.
action lookup(std::span<const key_binding> table, uint16_t word);

// A file rendered into lines of cells, as the viewers page through it.
struct document {
    ansi::document_lines lines;
    bool cut = false;  // more lines than max_document_lines: the last line says so
};
// With `page`, the first page shows there as the PC's line brings it.
struct paced_page;
document render_document(const file_contents &file, const paced_page *page = nullptr);

// Lines first.. of `doc` onto screen rows top..top+count-1; blank rows below
// the end.
void draw_window(pc::machine &m, const ansi::document_lines &doc, size_t first, int top, int count);

// Hides the cursor while a viewer runs; `finish` puts the old shape back.
void hide_cursor(pc::machine &m);
// The end of a display program: the cursor as it was, then pc::exit_program.
[[noreturn]] void finish(pc::machine &m, int code);

}  // namespace zm_display
