// SPDX-License-Identifier: GPL-3.0-or-later
// The main menu: its display, its key table and one pass of it.
#include "console.h"
#include "reader.h"

uint8_t last_key;
int16_t menu_done;
int16_t pending_choice;
int16_t stay_answer;

namespace {

// The variables a key of a table can set, by menu_variable.
int16_t *const variables[] = {&menu_done, &pending_choice, &page_request};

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
                *variables[size_t(entry.variable)] = entry.value;
            return;
        }
}

void show_main_menu() { run_program(main_menu_screen.program, main_menu_screen.tail); }

void main_menu_key() { menu_key(main_menu_keys); }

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
