// SPDX-License-Identifier: GPL-3.0-or-later
// new: the programs and a template for every file the reader's tables name.
#include <cstring>
#include <fstream>
#include <map>

#include "article.h"
#include "commands.h"
#include "issue_layout.h"
#include "tables.h"

namespace zephrin_issue {

namespace fs = std::filesystem;

namespace {

// Row 1 holds the title bar and row 3 the menu's name; the choices follow from here, one row each.
constexpr int first_choice_row = 5;
constexpr const char *author = "Your name";

// What a key of a menu does, in the template's words.
std::string what_it_does(const menu_entry &e, bool main_menu) {
    // Tried from the most exact answer down: a program with its file, a program alone, then a menu
    // or file that the key opens.
    if (e.program && e.tail[0]) return std::string(e.tail) + " (" + e.program + ")";
    if (e.program) return std::string("runs ") + e.program;
    if (const program_run *next = opens(e))
        return std::strcmp(next->program, main_menu_screen.program) == 0 ? std::string("menu ") + next->tail
                                                                         : std::string(next->tail) + " (" + next->program + ")";
    // Neither a program nor anything to open: the key leaves the menu, which in the main menu
    // means quitting.
    return main_menu ? "quit" : "back";
}

// "A-I, Q": runs of three or more letters as ranges.
std::string key_list(std::span<const menu_entry> keys) {
    // Only neighbours in the table's order can form a range. Keys A, B, C, E, F give "A-C, E, F":
    // A to C spans two steps (j - i is 2), E to F only one, so those two are written singly.
    std::string out;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        while (j + 1 < keys.size() && keys[j + 1].key == keys[j].key + 1) ++j;
        if (!out.empty()) out += ", ";
        if (j - i >= 2) {
            out += keys[i].key;
            out += '-';
            out += keys[j].key;
            i = j + 1;
        } else {
            out += keys[i++].key;
        }
    }
    return out;
}

// The ANSI sequence that places the cursor, row first, both counted from 1.
std::string at(int row, int col) { return "\x1B[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// A menu screen in the way of the sample issue's: every row placed, each
// choice's letter on a coloured field, the cursor left after the prompt.
std::string menu_template(const menu_table &m, bool main_menu) {
    // The title bar fills a row of 80 columns: 14 for the name with its leading blank, 58 blanks,
    // 8 for the issue number. A longer name needs as many blanks fewer.
    std::string s = "\x1B[0m\x1B[2J" + at(1, 1) + "\x1B[44;1;37m Your magazine" + std::string(58, ' ') +
                    "Issue 1 \x1B[0m";
    s += at(3, 4) + "\x1B[1;36mMenu " + m.screen.tail + "\x1B[0;36m: replace this screen with your own\x1B[0m";
    int row = first_choice_row;
    for (const menu_entry &e : m.keys) {
        // The keys that leave the menu get a red field instead of a blue one.
        bool leaves = !e.program && !opens(e);
        s += at(row++, 4) + (leaves ? "\x1B[41;1;37m " : "\x1B[44;1;37m ") + e.key + " \x1B[0m  \x1B[1;33mChoice " +
             e.key + " \x1B[1;30m.... \x1B[0;37m" + what_it_does(e, main_menu);
    }
    // One row stays empty below the choices: three keys take rows 5 to 7, row is then 8 and the
    // prompt stands on 9. Nothing is written after it, since the cursor must stay there.
    s += at(row + 1, 4) + "\x1B[0;37mYour choice \x1B[0;36m[\x1B[1;33m" + key_list(m.keys) +
         "\x1B[0;36m]\x1B[1;37m: \x1B[0m";
    return with_sauce(s, std::string("Menu ") + m.screen.tail, author, "", row + 1, "");
}

// Where a file is reached from: "key A of main.mnu".
std::map<std::string, std::string> places() {
    // A file reached from several keys keeps the first place in table order. The farewell file is
    // set last and replaces whatever a key may have given it.
    std::map<std::string, std::string> where;
    for (const menu_table &m : menus)
        for (const menu_entry &e : m.keys) {
            const program_run *r = e.program ? nullptr : opens(e);
            // Stays empty for a key that leaves the menu; such entries are skipped.
            std::string name = e.program ? e.tail : r ? r->tail : "";
            if (!name.empty() && !where.count(name))
                where[name] = std::string("key ") + e.key + " of " + m.screen.tail;
        }
    where[farewell.tail] = "the answer Y to the quit question";
    return where;
}

// The template is written as Markdown and goes through make_article like a real article, so it
// shows the features it describes.
std::string article_template(const issue_file &f, const std::string &where) {
    std::string md = "# " + f.name + "\n\n";
    md += "*The article that " + f.program + " shows for " + where + ".*\n\n";
    md += "Write it as plain UTF-8 text with a little Markdown and make it into this file with\n\n";
    // The four blanks make this line a code block, which also needs the empty line before it;
    // otherwise it would run on in the paragraph.
    md += "    zephrin-issue text " + f.name + ".txt " + f.name + "\n\n";
    md += "## What the text may hold\n\n";
    md += "- headings: `#` for the title, `##` for a section\n";
    md += "- *emphasis* and **strong emphasis**\n";
    md += "- lists like this one, and numbered ones\n\n";
    md += "Paragraphs are wrapped at 79 columns; accented letters such as \u00e9 stay as they are.\n";
    article_options o;
    o.author = author;
    return make_article(md, o).bytes;
}

bool write_file(const fs::path &p, const std::string &bytes, std::string &error) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closed before the test, because buffered bytes may only be written now and a full disk would
    // show up here. A file that could not be opened fails the same test.
    out.close();
    if (out) return true;
    error = p.string() + ": cannot write it";
    return false;
}

}  // namespace

bool new_issue(const fs::path &dir, std::string &error) {
    std::error_code ec;
    // Only a missing path or an empty directory is accepted, so no existing file can be
    // overwritten.
    if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        error = dir.string() + ": exists and is not an empty directory; nothing was written";
        return false;
    }
    std::string tried;
    // Looked up before the directory is made, so that a failure here leaves nothing behind.
    fs::path from = programs_dir(tried);
    if (from.empty()) {
        error = "no built or installed issue to take the programs from (looked in " + tried + ")";
        return false;
    }
    fs::create_directories(dir, ec);
    // The error code is tested and not the return value, which is false as well when the directory
    // already exists.
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    for (const std::string &p : issue_programs()) {
        fs::copy_file(from / p, dir / p, fs::copy_options::overwrite_existing, ec);
        // The first failure ends the work; programs copied before it stay in the directory.
        if (ec) {
            error = (from / p).string() + ": " + ec.message();
            return false;
        }
    }
    // Looked up by file name below; a name that no key reaches gives an empty text.
    auto where = places();
    for (const issue_file &f : issue_files()) {
        std::string bytes;
        switch (f.kind) {
        case file_kind::menu:
            // Finds the menu's table by its file name. The first table is the main menu, whose
            // leaving key reads "quit" instead of "back".
            for (const menu_table &m : menus)
                if (f.name == m.screen.tail) bytes = menu_template(m, &m == &menus[0]);
            break;
        case file_kind::article:
        case file_kind::farewell: bytes = article_template(f, where[f.name]); break;
        case file_kind::title: bytes = "The title picture of your magazine. Press any key.\n"; break;
        }
        if (!write_file(dir / f.name, bytes, error)) return false;
    }
    return true;
}

}  // namespace zephrin_issue
