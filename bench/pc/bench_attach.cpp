// SPDX-License-Identifier: GPL-3.0-or-later
// Bench child: attaches to the PC and ends, as every display program does first.
#include "pc.h"

int main() {
    pc::current().set_cursor(0, 0);
    pc::exit_program(0);
}
