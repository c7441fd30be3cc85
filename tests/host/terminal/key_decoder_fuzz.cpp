// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder on any bytes: no crash, the same events however the bytes
// are split, and only key words the keyboard can give.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte says where to split and whether answers are expected.
    size_t step = 1 + data[0] % 7;
    bool replies = data[0] & 0x80;
    std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    pc::term::key_decoder whole, split;
    whole.expect_replies(replies);
    split.expect_replies(replies);
    std::vector<pc::term::input_event> a, b;
    whole.feed(bytes, a);
    for (size_t i = 0; i < bytes.size(); i += step) split.feed(bytes.substr(i, step), b);
    if (whole.pending()) whole.timeout(a);
    if (split.pending()) split.timeout(b);
    if (a != b || whole.pending() || split.pending()) std::abort();
    for (const auto &e : a)
        if (e.what == pc::term::input_event::kind::key && (e.word == 0 || e.word >= 0xFF00)) std::abort();
    return 0;
}
