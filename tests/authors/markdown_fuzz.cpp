// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the text of an article: parsed, converted and written, no
// line longer than the article's width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "article.h"
#include "sauce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    zephrin_issue::article_options o;
    o.date = "19960101";
    zephrin_issue::article a = zephrin_issue::make_article(text, o);
    zm_display::art_file art = zm_display::split_sauce(a.bytes);
    if (!art.info || art.text_size + 1 + 128 != a.bytes.size()) std::abort();
    // Every line: colour sequences, at most 79 characters, CR LF.
    size_t column = 0;
    bool in_escape = false;
    for (size_t i = 0; i < art.text_size; ++i) {
        auto c = uint8_t(a.bytes[i]);
        if (in_escape) {
            in_escape = c != 'm';
        } else if (c == 0x1B) {
            in_escape = true;
        } else if (c == '\r') {
            if (i + 1 >= art.text_size || a.bytes[i + 1] != '\n') std::abort();
        } else if (c == '\n') {
            column = 0;
        } else {
            if (c == 0x07 || c == 0x08 || c == 0x09 || c == 0x1A || c == 0) std::abort();
            if (++column > size_t(zephrin_issue::article_columns)) std::abort();
        }
    }
    return 0;
}
