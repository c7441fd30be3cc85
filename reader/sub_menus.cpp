// The movie menu, the two pages of the BBS list and the class file.
#include "console.h"
#include "reader.h"

int16_t page_request;

namespace {

constexpr int16_t page_two = 2;

constexpr menu_entry movie_keys[] = {
    show('A', "list.com", "movie.1"),
    show('B', "list.com", "movie.2"),
    show('C', "list.com", "movie.3"),
    set('Q', menu_done, 1),
};

constexpr menu_entry bbs_page1_keys[] = {
    show('A', "bv.com", "bbs.1"),
    show('B', "view.com", "bbs.2"),
    show('C', "view.com", "bbs.3"),
    show('D', "bv.com", "bbs.4"),
    show('E', "bv.com", "bbs.5"),
    show('F', "view.com", "bbs.6"),
    show('G', "view.com", "bbs.7"),
    show('H', "view.com", "bbs.8"),
    show('I', "bv.com", "bbs.9"),
    show('J', "view.com", "bbs.10"),
    show('K', "view.com", "bbs.11"),
    show('L', "view.com", "bbs.12"),
    show('M', "view.com", "bbs.13"),
    show('N', "view.com", "bbs.14"),
    show('O', "view.com", "bbs.15"),
    set('P', page_request, page_two),
    set('Q', menu_done, 1),
};

// Page 2 has no way back to page 1; its P shows one more article.
constexpr menu_entry bbs_page2_keys[] = {
    show('A', "view.com", "bbs2.1"),
    show('B', "view.com", "bbs2.2"),
    show('C', "bv.com", "bbs2.3"),
    show('D', "bv.com", "bbs2.4"),
    show('E', "bv.com", "bbs2.5"),
    show('F', "bv.com", "bbs2.6"),
    show('G', "bv.com", "bbs2.7"),
    show('H', "bv.com", "bbs2.8"),
    show('I', "bv.com", "bbs2.9"),
    show('J', "bv.com", "bbs2.10"),
    show('P', "view.com", "bbs.16"),
    set('Q', menu_done, 1),
};

}  // namespace

void movie_menu() {
    do {
        run_program("menu.com", "movie.mnu");  // drawn over what the main menu left
        menu_key(movie_keys);
    } while (menu_done != 1);
}

void bbs_list_page1() {
    do {
        clear_window();
        page_request = 0;
        run_program("menu.com", "bbs.mnu");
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
        run_program("menu.com", "bbs2.mnu");
        menu_key(bbs_page2_keys);
    } while (menu_done != 1);
}

void show_class_file() { run_program("list.com", "class.dat"); }
