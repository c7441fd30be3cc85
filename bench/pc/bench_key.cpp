// SPDX-License-Identifier: GPL-3.0-or-later
// Bench child: attaches to the PC, waits for one key and ends, as a viewer
// does around its own work.
#include "pc.h"

int main() {
    pc::machine &m = pc::current();
    m.read_key();
    pc::exit_program(0);
}
