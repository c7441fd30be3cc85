// SPDX-License-Identifier: GPL-3.0-or-later
#include "tables.h"

#include <cstring>

namespace {

// Answers two questions about the menu tables: which screen a variable-setting key leads to, and
// which program runs the tables name altogether. Both are linear searches over small arrays, and
// the order of the loops in every_run is the order of its result.
struct choice_screen {
    menu_variable variable;
    int16_t value;
    program_run screen;
};
constexpr choice_screen choice_screens[] = {
    {menu_variable::pending_choice, choice_movie_menu, movie_menu_screen},
    {menu_variable::pending_choice, choice_bbs_list, bbs_page1_screen},
    {menu_variable::pending_choice, choice_class_file, class_file},
    {menu_variable::page_request, page_two, bbs_page2_screen},
};

// Compares characters, since equal names need not share an address. No pointer may be null, so
// every_run skips entries without a program.
bool same(const program_run &a, const program_run &b) {
    return std::strcmp(a.program, b.program) == 0 && std::strcmp(a.tail, b.tail) == 0;
}

}  // namespace

const program_run *opens(const menu_entry &entry) {
    // c must be a reference, so that the returned address points into the static table and not at
    // a loop copy.
    for (const auto &c : choice_screens)
        if (!entry.program && c.variable == entry.variable && c.value == entry.value) return &c.screen;
    return nullptr;
}

std::vector<program_run> every_run() {
    std::vector<program_run> runs;
    auto add = [&](const program_run &r) {
        for (const auto &have : runs)
            if (same(have, r)) return;
        runs.push_back(r);
    };
    for (const auto &m : menus) add(m.screen);
    for (const auto &m : menus)
        for (const auto &e : m.keys)
            if (e.program) add({e.program, e.tail});
    add(class_file);
    add(farewell);
    return runs;
}
