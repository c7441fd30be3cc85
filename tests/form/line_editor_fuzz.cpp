// SPDX-License-Identifier: GPL-3.0-or-later
// The form's line editor fed random key words on a PC of its own: no crash,
// the line never longer than 255 bytes, the cursor always inside it, the
// screen showing the line, and every entered line parsed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console.h"
#include "line_editor.h"
#include "pc.h"
#include "screen.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_editor(const form::line_editor &ed, const pc::machine &m) {
    check(ed.length >= 0 && ed.length <= form::max_line_length);
    check(ed.cursor >= 0 && ed.cursor <= ed.length);
    check(ed.start_row >= 0 && ed.row_of(ed.length) < form::scroll_rows);
    for (int i = 0; i < ed.length; ++i) check(m.read_cell(ed.row_of(i), ed.column_of(i)).ch == ed.line[i]);
}

void check_parse(const std::string &line) {
    auto answer = form::parse_answer(line);
    if (!answer) return;
    check(answer->size() <= line.size());
    check(line.find(*answer) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static pc::machine m = pc::machine::create();
    if (size < 2) return 0;
    m.set_mode(pc::mode_text_co80);
    m.set_cursor(data[0] % pc::text_rows, data[1] % pc::text_columns);
    form::console_start_on(m, true, true);
    form::line_editor ed;
    form::editor_begin(ed);
    for (size_t i = 2; i + 1 < size; i += 2) {
        uint16_t key = uint16_t(data[i] | data[i + 1] << 8);
        form::edit_result r = form::editor_key(ed, key);
        check_editor(ed, m);
        if (r == form::edit_result::entered) {
            check_parse(ed.text());
            form::screen.row = ed.row_of(ed.length);
            form::line_end();
        }
        if (r != form::edit_result::editing) form::editor_begin(ed);
    }
    return 0;
}
