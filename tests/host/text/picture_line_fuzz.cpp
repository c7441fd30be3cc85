// SPDX-License-Identifier: GPL-3.0-or-later
// The title.txt is outside input that the text host writes to the
// person's terminal: whatever it holds, what is said is one line of
// well-formed UTF-8 with no control character in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line = pc::text::picture_line(std::string_view(reinterpret_cast<const char *>(data), size), "x");
    if (line.empty()) std::abort();
    for (size_t i = 0; i < line.size();) {
        uint8_t b = uint8_t(line[i]);
        if (b < 0x20 || b == 0x7F) std::abort();
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > line.size()) std::abort();
        for (size_t k = 1; k < len; ++k)
            if ((uint8_t(line[i + k]) & 0xC0) != 0x80) std::abort();
        if (len == 2 && b == 0xC2 && uint8_t(line[i + 1]) < 0xA0) std::abort();  // C1 control
        i += len;
    }
    return 0;
}
