// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's menu logic: a few program-wide variables and procedures
// without arguments that communicate through them.
#pragma once

#include <cstdint>
#include <span>

#include "tables.h"

extern uint8_t last_key;        // the character read_key returned last
extern int16_t menu_done;       // 1 = leave the current menu
extern int16_t pending_choice;  // the sub-menu to run after the key: 3, 6 or 7
extern int16_t stay_answer;     // 1 = the quit question was answered N
extern int16_t page_request;    // 2 = BBS list page 1 asked for page 2

// Reads one key into last_key and acts on its upper-case form by `table`;
// a key outside the table does nothing.
void menu_key(std::span<const menu_entry> table);

void show_main_menu();
void main_menu_key();
void main_menu_pass();

void movie_menu();
void bbs_list_page1();
void bbs_list_page2();
void show_class_file();

void show_title_picture();
