// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's tables: which program shows which file on which key, the menu
// screens and the farewell. The reader runs by them, and zephrin-issue reads
// them to know what an issue directory has to hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A program the reader runs from the issue directory, with its command tail
// ("" for none).
struct program_run {
    const char *program;
    const char *tail;
};

// The reader's variables that a key can set.
enum class menu_variable : uint8_t { menu_done, pending_choice, page_request };

// One row of a menu's key table: either a program run with a file name as
// its tail, or a variable set to a value.
struct menu_entry {
    char key;             // upper case
    const char *program;  // nullptr: the key sets `variable`
    const char *tail;
    menu_variable variable;
    int16_t value;
};

constexpr menu_entry show(char key, const char *program, const char *tail) {
    return {key, program, tail, menu_variable::menu_done, 0};
}
constexpr menu_entry set(char key, menu_variable variable, int16_t value) {
    return {key, nullptr, nullptr, variable, value};
}

// The codes of the sub-menus are the places of their letters in the alphabet.
constexpr int16_t choice_movie_menu = 3;
constexpr int16_t choice_bbs_list = 6;
constexpr int16_t choice_class_file = 7;
// What page 1 of the BBS list sets to ask for page 2.
constexpr int16_t page_two = 2;

inline constexpr program_run main_menu_screen{"menu.com", "main.mnu"};
inline constexpr program_run movie_menu_screen{"menu.com", "movie.mnu"};
inline constexpr program_run bbs_page1_screen{"menu.com", "bbs.mnu"};
inline constexpr program_run bbs_page2_screen{"menu.com", "bbs2.mnu"};
inline constexpr program_run class_file{"list.com", "class.dat"};
// Shown after the quit question was answered Y.
inline constexpr program_run farewell{"bv.com", "bbs.0"};

inline constexpr menu_entry main_menu_keys[] = {
    show('A', "view.com", "zephrin.1"),
    show('B', "list.com", "zephrin.2"),
    set('C', menu_variable::pending_choice, choice_movie_menu),
    show('D', "list.com", "zephrin.4"),
    show('E', "quor.exe", ""),
    set('F', menu_variable::pending_choice, choice_bbs_list),
    set('G', menu_variable::pending_choice, choice_class_file),
    show('H', "list.com", "zephrin.6"),
    show('I', "fool.exe", ""),
    set('Q', menu_variable::menu_done, 1),
};

inline constexpr menu_entry movie_keys[] = {
    show('A', "list.com", "movie.1"),
    show('B', "list.com", "movie.2"),
    show('C', "list.com", "movie.3"),
    set('Q', menu_variable::menu_done, 1),
};

inline constexpr menu_entry bbs_page1_keys[] = {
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
    set('P', menu_variable::page_request, page_two),
    set('Q', menu_variable::menu_done, 1),
};

// Page 2 has no way back to page 1; its P shows one more article.
inline constexpr menu_entry bbs_page2_keys[] = {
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
    set('Q', menu_variable::menu_done, 1),
};

// A menu: its screen and its keys.
struct menu_table {
    program_run screen;
    std::span<const menu_entry> keys;
};
inline constexpr menu_table menus[] = {
    {main_menu_screen, main_menu_keys},
    {movie_menu_screen, movie_keys},
    {bbs_page1_screen, bbs_page1_keys},
    {bbs_page2_screen, bbs_page2_keys},
};

// What a key that sets a variable opens next: the sub-menu's first screen,
// or nullptr for a key that leaves the menu.
const program_run *opens(const menu_entry &entry);

// Every program run the tables name, each once, menus first in the order of
// `menus`, then the runs of their keys, then the class file and the farewell.
std::vector<program_run> every_run();
