// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as an article: the viewers' document, which counts forward text
// without rendering it, has the lines of the whole file rendered at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    zm_display::art_file art = zm_display::split_sauce(bytes);
    ansi::line_buffer buffer(zm_display::max_document_lines);
    ansi::renderer r(buffer);
    if (art.info) r.set_width(art.info->width);
    r.feed(bytes.substr(0, art.text_size));
    auto want = buffer.take_document(r.row(), r.col());

    int fd = memfd_create("article", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) std::abort();
    std::string error;
    auto file = zm_display::paged_file::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), error);
    close(fd);
    if (!file) std::abort();
    zm_display::document doc(std::move(*file));
    if (doc.size() != want.size()) std::abort();
    for (size_t i = 0; i < want.size(); ++i)
        if (doc.line(i) != want[i]) std::abort();
    return 0;
}
