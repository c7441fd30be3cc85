// The main menu: its display, its key table and one pass of it.
#include "console.h"
#include "reader.h"

uint8_t last_key;
int16_t menu_done;
int16_t pending_choice;
int16_t stay_answer;

namespace {

// The codes of the sub-menus are the places of their letters in the alphabet.
constexpr int16_t choice_movie_menu = 3;
constexpr int16_t choice_bbs_list = 6;
constexpr int16_t choice_class_file = 7;

constexpr menu_entry main_menu[] = {
    show('A', "view.com", "zephrin.1"),
    show('B', "list.com", "zephrin.2"),
    set('C', pending_choice, choice_movie_menu),
    show('D', "list.com", "zephrin.4"),
    show('E', "quor.exe", ""),
    set('F', pending_choice, choice_bbs_list),
    set('G', pending_choice, choice_class_file),
    show('H', "list.com", "zephrin.6"),
    show('I', "fool.exe", ""),
    set('Q', menu_done, 1),
};

// What each sub-menu choice runs once the key has been dealt with.
struct sub_menu_run {
    int16_t choice;
    void (*run)();
};
constexpr sub_menu_run sub_menu_runs[] = {
    {choice_movie_menu, movie_menu},
    {choice_bbs_list, bbs_list_page1},
    {choice_class_file, show_class_file},
};

}  // namespace

void menu_key(std::span<const menu_entry> table) {
    last_key = read_key();
    char key = char(upcase_char(last_key));
    for (const auto &entry : table)
        if (entry.key == key) {
            if (entry.program)
                run_program(entry.program, entry.tail);
            else
                *entry.variable = entry.value;
            return;
        }
}

void show_main_menu() { run_program("menu.com", "main.mnu"); }

void main_menu_key() { menu_key(main_menu); }

void main_menu_pass() {
    menu_done = 0;
    show_main_menu();
    main_menu_key();
    for (const auto &sub : sub_menu_runs)
        if (pending_choice == sub.choice) {
            sub.run();
            pending_choice = 0;
            menu_done = 0;
        }
}
