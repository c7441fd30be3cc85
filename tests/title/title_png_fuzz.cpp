// SPDX-License-Identifier: GPL-3.0-or-later
// The title converter on arbitrary bytes. Chunk checksums are set right before
// decoding, so that mutations reach the chunk contents rather than all being
// refused at the first checksum.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "title_convert.h"

namespace {

std::uint32_t crc32(const std::uint8_t* p, std::size_t n)
{
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void fix_checksums(std::vector<std::uint8_t>& png)
{
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t len = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (len > png.size() - at - 12) break;
        const std::uint32_t crc = crc32(&png[at + 4], len + 4);
        for (int k = 0; k < 4; ++k) png[at + 8 + len + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        at += len + 12;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> png(data, data + size);
    fix_checksums(png);
    title::picture pic;
    std::string error;
    // A small limit keeps each run quick; large pictures take the same path.
    title::convert_png_memory(png.data(), png.size(), pic, error, std::size_t{1} << 16);
    return 0;
}
