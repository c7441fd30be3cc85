// SPDX-License-Identifier: GPL-3.0-or-later
// The console's string filter and text decoder on any bytes: what the filter
// passes is a part of what came, in order; what either gives is the same
// whether the bytes come at once or in two pieces split anywhere, and the
// decoder never gives more bytes than came.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console_strings.h"

namespace {

std::string filtered(const uint8_t *data, size_t size, size_t split) {
    pc::string_filter f;
    std::string out;
    auto take = [&](const uint8_t *bytes, size_t n) { out.append(reinterpret_cast<const char *>(bytes), n); };
    f.feed(data, split, take);
    f.feed(data + split, size - split, take);
    return out;
}

std::string decoded(const uint8_t *data, size_t size, size_t split) {
    pc::text_decoder d;
    std::string out;
    auto take = [&](const uint8_t *bytes, size_t n) { out.append(reinterpret_cast<const char *>(bytes), n); };
    auto glyph = [&](uint8_t code) { out += char(code); };
    d.feed(data, split, take, glyph);
    d.feed(data + split, size - split, take, glyph);
    d.finish(take);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t split = data[0] % size;
    std::string whole = filtered(data, size, 0);
    if (filtered(data, size, split) != whole) std::abort();
    if (whole.size() > size) std::abort();
    std::string text = decoded(data, size, 0);
    if (decoded(data, size, split) != text || text.size() > size) std::abort();
    size_t at = 0;  // a subsequence of the input
    for (char c : whole) {
        while (at < size && char(data[at]) != c) ++at;
        if (at++ >= size) std::abort();
    }
    return 0;
}
