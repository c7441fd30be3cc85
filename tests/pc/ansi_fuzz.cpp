// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes through the renderer: no crash, the cursor always on the screen,
// on the PC's screen and in the viewers' buffer alike; and the same document
// whether the bytes come in two pieces or one at a time (runs of glyphs are
// drawn as a run, a lone byte as itself).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ansi_renderer.h"

namespace {

void check(const ansi::renderer &r) {
    if (r.row() < 0 || r.row() >= ansi::rows || r.col() < 0 || r.col() >= ansi::columns) std::abort();
}

// Fed in two pieces split where the first byte says, so sequences that span
// two reads are covered too; as wide art where the second byte says.
void render(ansi::screen &screen, std::string_view bytes, size_t split, int width) {
    ansi::renderer r(screen);
    r.set_width(width);
    r.feed(bytes.substr(0, split));
    check(r);
    r.feed(bytes.substr(split));
    check(r);
}

ansi::document_lines document_by_bytes(std::string_view bytes, int width) {
    ansi::line_buffer buffer(64);
    ansi::renderer r(buffer);
    r.set_width(width);
    for (size_t i = 0; i < bytes.size(); ++i) r.feed(bytes.substr(i, 1));
    check(r);
    return buffer.take_document(0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static pc::machine m = pc::machine::create();
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    size_t split = size ? data[0] % (size + 1) : 0;
    int width = size > 1 && data[1] & 1 ? 80 + data[1] : 80;

    ansi::pc_screen screen(m);
    render(screen, bytes, split, width);

    ansi::line_buffer buffer(64);
    render(buffer, bytes, split, width);
    auto doc = buffer.take_document(0, 0);
    if (doc.size() > 64 + ansi::rows) std::abort();

    auto by_bytes = document_by_bytes(bytes, width);
    if (by_bytes.size() != doc.size()) std::abort();
    for (size_t i = 0; i < doc.size(); ++i)
        if (by_bytes[i] != doc[i]) std::abort();
    return 0;
}
