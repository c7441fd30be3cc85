// The console's string filter on any bytes: what it passes is a part of what
// came, in order, and the same whether the bytes come at once or in two
// pieces split anywhere.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t split = data[0] % size;
    std::string whole = filtered(data, size, 0);
    if (filtered(data, size, split) != whole) std::abort();
    if (whole.size() > size) std::abort();
    size_t at = 0;  // a subsequence of the input
    for (char c : whole) {
        while (at < size && char(data[at]) != c) ++at;
        if (at++ >= size) std::abort();
    }
    return 0;
}
