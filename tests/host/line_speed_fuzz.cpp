// SPDX-License-Identifier: GPL-3.0-or-later
// The line speed's parser on any text (an environment variable, an option, a
// page's address): no crash, and a value only when it is a speed the PC
// takes, and only from digits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line_speed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto v = pc::parse_line_speed(text);
    if (v && *v != 0 && (*v < pc::min_line_speed || *v > pc::max_line_speed)) std::abort();
    if (v && text.find_first_not_of("0123456789") != std::string_view::npos) std::abort();  // digits only
    if (!v && pc::bad_line_speed(text).empty()) std::abort();
    return 0;
}
