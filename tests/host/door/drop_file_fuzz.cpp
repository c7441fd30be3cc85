// SPDX-License-Identifier: GPL-3.0-or-later
// A drop-file parser on any bytes (the format chosen at build time): no
// crash, and what it accepts is within the limits it promises (names
// without control codes, bounded numbers).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    auto d = door::parse_drop_file(std::string_view(reinterpret_cast<const char *>(data), size), error,
                                   door::drop_format::ZM_DROP_FORMAT);
    if (!d) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const std::string *s : {&d->bbs_name, &d->real_name, &d->alias}) {
        if (s->size() > door::name_limit) std::abort();
        for (unsigned char c : *s)
            if (c < 0x20 || c == 0x7F) std::abort();
    }
    if (d->minutes_left < 0 || d->minutes_left > door::minutes_limit || d->baud < 0 || d->comm_handle < 0) std::abort();
    if (int(d->emulation) < 0 || int(d->emulation) > 4 || d->comm_type < 0 || d->comm_type > 2) std::abort();
    return 0;
}
