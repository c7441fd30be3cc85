// SPDX-License-Identifier: GPL-3.0-or-later
// Bench child: writes each key it takes into the top left cell, until 0xFFFF.
#include "pc.h"

int main() {
    pc::machine &m = pc::current();
    for (;;) {
        uint16_t k = m.read_key();
        if (k == 0xFFFF) break;
        m.write_cell(0, 0, {uint8_t(k), 0x07});
    }
    pc::exit_program(0);
}
