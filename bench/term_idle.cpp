// Bench child: the first program in a terminal, a screen drawn, then a key
// wait: what a reader at a menu is.
#include <string_view>

#include "pc.h"

int main() {
    pc::machine &m = pc::current();
    constexpr std::string_view text = "ready";
    for (size_t i = 0; i < text.size(); ++i) m.write_cell(0, int(i), {uint8_t(text[i]), 0x1F});
    m.read_key();
    return 0;
}
