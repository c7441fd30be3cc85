// SPDX-License-Identifier: GPL-3.0-or-later
// menu.com FILE: draws a menu screen and returns at once. The caller reads the
// choice itself, so nothing here waits for a key, not even the error screen:
// a key would be lost to the menu.
#include "display.h"
#include "line_pacer.h"

int main(int argc, char **argv) {
    pc::machine &m = zm_display::start();
    zm_display::file_contents file = zm_display::file_from_arguments(m, "menu.com", argc, argv, false);
    // The screen is drawn where the cursor stands, as output through the
    // console was; the art positions itself.
    int row = 0, col = 0;
    m.cursor(row, col);
    zm_display::use_colours_of(m, file.art, false);  // the menu stays on the screen: so do its colours
    ansi::pc_screen screen(m);
    ansi::renderer r(screen, row, col);
    if (file.art.info) r.set_width(file.art.info->width);
    zm_display::line_pacer(m).feed(r, file.text());  // at the line's speed, if the PC has one
    zm_display::finish(m, 0);
}
