// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the end of an art file: the text part never runs past the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sauce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    zm_display::art_file f = zm_display::split_sauce(bytes);
    if (f.text_size > size) std::abort();
    if (f.info && (f.info->title.size() > 35 || f.info->author.size() > 20 || f.info->width < 0)) std::abort();
    return 0;
}
