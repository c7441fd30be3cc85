// SPDX-License-Identifier: GPL-3.0-or-later
// The movie menu, the two pages of the BBS list and the class file.
#include "console.h"
#include "reader.h"

int16_t page_request;

void movie_menu() {
    do {
        run_program(movie_menu_screen.program, movie_menu_screen.tail);  // drawn over what the main menu left
        menu_key(movie_keys);
    } while (menu_done != 1);
}

void bbs_list_page1() {
    do {
        clear_window();
        page_request = 0;
        run_program(bbs_page1_screen.program, bbs_page1_screen.tail);
        menu_key(bbs_page1_keys);
        if (page_request == page_two) {
            bbs_list_page2();
            menu_done = 1;  // from page 2 straight back to the main menu
        }
    } while (menu_done != 1);
}

void bbs_list_page2() {
    do {
        clear_window();
        run_program(bbs_page2_screen.program, bbs_page2_screen.tail);
        menu_key(bbs_page2_keys);
    } while (menu_done != 1);
}

void show_class_file() { run_program(class_file.program, class_file.tail); }
