// SPDX-License-Identifier: GPL-3.0-or-later
// check: the files the reader's tables name, the menus' size, the articles in
// their viewers, the SAUCE records, the programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "ansi_renderer.h"
#include "commands.h"
#include "display.h"
#include "issue_layout.h"
#include "screens.h"

namespace zephrin_issue {

namespace fs = std::filesystem;

namespace {

// SAUCE data types and what the viewers make of them.
constexpr int data_none = 0, data_character = 1, data_binary_text = 5;
constexpr int file_type_animation = 2;  // character data: ASCII 0, ANSI 1, animation 2 are what the viewers draw
constexpr const char *data_type_names[] = {"nothing", "character art", "a bitmap", "a vector drawing",
                                           "audio", "binary text", "XBin art", "an archive", "an executable"};
constexpr int flag_ice = 0x01, flag_spacing = 0x06, flag_aspect = 0x18, flags_known = 0x1F;
constexpr int max_width = pc::text_columns;
// The fonts the PC shows: the VGA's code page 437 glyphs (the EGA's are the
// same characters, a little shorter).
constexpr std::string_view pc_fonts[] = {"IBM VGA", "IBM VGA 437", "IBM EGA", "IBM EGA 437"};
// A text file has few control bytes besides these; binary data has many.
constexpr std::string_view text_controls = "\x07\x08\x09\x0A\x0C\x0D\x1A\x1B";
constexpr size_t binary_share = 8;  // one byte in 8 a control byte: binary

struct report {
    std::vector<std::string> lines;
    void add(const std::string &file, const std::string &what) { lines.push_back(file + ": " + what); }
};

// The first bytes of a file.
std::string head(const fs::path &p, size_t n) {
    std::string s(n, '\0');
    std::ifstream f(p, std::ios::binary);
    f.read(s.data(), std::streamsize(n));
    s.resize(size_t(f.gcount()));
    return s;
}

// Whether a file is a program this machine runs: an ELF of this machine's
// class and architecture (as this tool is), or a script whose interpreter
// is there. Empty when it is; else why not.
std::string not_runnable(const fs::path &p) {
    std::string h = head(p, 128);
    if (h.starts_with("#!")) {
        std::string line = h.substr(2, h.find('\n') - 2);
        size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos) return "a script that names no interpreter";
        std::string interpreter = line.substr(a, line.find_first_of(" \t\r", a) - a);
        if (access(interpreter.c_str(), X_OK) != 0) return "a script whose interpreter " + interpreter + " is not there";
        return {};
    }
    constexpr size_t class_at = 4, data_at = 5, machine_at = 18, header = 20;
    if (!h.starts_with("\x7F" "ELF") || h.size() < header) return "not a program (neither a Linux program nor a script)";
    std::string own = head("/proc/self/exe", header);
    if (own.size() == header && (h[class_at] != own[class_at] || h[data_at] != own[data_at] ||
                                 h.compare(machine_at, 2, own, machine_at, 2) != 0))
        return "a program for another kind of machine";
    return {};
}

void check_programs(const fs::path &dir, report &r, std::set<std::string> &usable) {
    for (const std::string &p : issue_programs()) {
        std::error_code ec;
        fs::file_status st = fs::status(dir / p, ec);
        if (!fs::exists(st)) {
            r.add(p, fs::is_symlink(fs::symlink_status(dir / p, ec)) ? "a link to nothing" : "missing (the reader runs it)");
        } else if (!fs::is_regular_file(st)) {
            r.add(p, "not a plain file");
        } else if (access((dir / p).c_str(), X_OK) != 0) {
            r.add(p, "not executable (chmod +x)");
        } else if (std::string why = not_runnable(dir / p); !why.empty()) {
            r.add(p, why);
        } else {
            usable.insert(p);
        }
    }
}

// Only how often the screen scrolls.
class counting_screen final : public ansi::screen {
public:
    void put(int, int, pc::cell) override {}
    void erase(int, int, int, uint8_t) override {}
    void scroll_up(uint8_t) override { ++scrolls; }
    int scrolls = 0;
};

// The text: binary data, or UTF-8 that the viewers would show as pairs of
// code page 437 characters.
void check_text(const std::string &name, std::string_view text, report &r) {
    size_t nul = text.find('\0');
    size_t controls = 0;
    for (unsigned char c : text)
        if (c < 0x20 && text_controls.find(char(c)) == std::string_view::npos) ++controls;
    if (nul != std::string_view::npos) {
        r.add(name, "binary data, not text (a zero byte at offset " + std::to_string(nul) + ")");
        return;
    }
    if (!text.empty() && controls * binary_share > text.size()) {
        r.add(name, "binary data, not text (" + std::to_string(controls) + " control bytes in " +
                        std::to_string(text.size()) + ")");
        return;
    }
    // UTF-8: only sequences that are valid, and some of them.
    size_t multi = 0;
    for (size_t i = 0; i < text.size();) {
        auto c = uint8_t(text[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size()) return;
        for (size_t k = 1; k < n; ++k)
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return;
        multi += n > 1;
        i += n;
    }
    if (multi > 0)
        r.add(name, "UTF-8 text, not code page 437 (" + std::to_string(multi) +
                        " characters would show as pairs of wrong ones); convert it with zephrin-issue text");
}

void check_sauce(const std::string &name, const zm_display::sauce &s, report &r) {
    if (s.data_type >= int(std::size(data_type_names))) {
        r.add(name, "SAUCE record of unknown data type " + std::to_string(s.data_type));
        return;
    }
    if (s.data_type != data_none && s.data_type != data_character)
        r.add(name, std::string("SAUCE says the file is ") + data_type_names[s.data_type] +
                        "; the viewers draw ANSI and plain text");
    else if (s.data_type == data_character && s.file_type > file_type_animation)
        r.add(name, "SAUCE file type " + std::to_string(s.file_type) +
                        " of character art; the viewers draw ASCII and ANSI (types 0 to 2)");
    if (s.data_type == data_character && s.file_type <= file_type_animation && s.width > max_width)
        r.add(name, "SAUCE width " + std::to_string(s.width) + ": the columns past 80 are cut");
    bool character = s.data_type == data_character || s.data_type == data_binary_text;
    if ((s.flags & flag_ice) && !character) r.add(name, "SAUCE iCE colour flag on data that is not character art");
    if (character && ((s.flags & flag_spacing) == flag_spacing || (s.flags & flag_aspect) == flag_aspect))
        r.add(name, "SAUCE flags " + std::to_string(s.flags) + ": letter spacing or aspect ratio of no meaning");
    if (s.flags & ~flags_known) r.add(name, "SAUCE flags " + std::to_string(s.flags) + ": bits that no flag has");
    if (character && !s.font.empty()) {
        bool known = false;
        for (auto f : pc_fonts) known |= s.font == f;
        bool printable = true;
        for (unsigned char c : s.font) printable &= c >= 0x20 && c < 0x7F;
        if (!known)
            r.add(name, "SAUCE font \"" + (printable ? s.font : zm_display::shown_name(s.font, 22)) +
                            "\": the PC shows IBM VGA (code page 437)");
    }
}

// Drawn from the top left as menu.com draws it: it must not scroll.
void check_menu_fits(const std::string &name, const zm_display::file_contents &f, report &r) {
    counting_screen screen;
    ansi::renderer renderer(screen);
    if (f.art.info) renderer.set_width(f.art.info->width);
    renderer.feed(f.text());
    if (screen.scrolls > 0)
        r.add(name, "does not fit 80 x 25: the screen scrolls by " + std::to_string(screen.scrolls) +
                        (screen.scrolls == 1 ? " row" : " rows") +
                        " (a menu may not write past row 25 nor into its last cell)");
}

}  // namespace

std::vector<std::string> check_issue(const fs::path &dir) {
    report r;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {dir.string() + ": not a directory"};
    std::set<std::string> usable;
    check_programs(dir, r, usable);
    scratch_dir scratch(dir);
    if (!scratch.ok()) r.add(fs::temp_directory_path(ec).string(), "no room for a scratch directory to run the viewers in");
    // The reader as far as its title picture, which waits for a key.
    if (usable.count("reader") && scratch.ok()) {
        shown s = show(scratch, "reader", "", false);
        if (!s.failure.empty())
            r.add("reader", s.failure);
        else if (!s.waited)
            r.add("reader", "ended before its title picture waited for a key");
    }

    for (const issue_file &f : issue_files()) {
        fs::path p = dir / f.name;
        fs::file_status st = fs::status(p, ec);
        if (!fs::exists(st)) {
            r.add(f.name, std::string("missing") + (f.program.empty() ? "" : " (" + f.program + " shows it)"));
            continue;
        }
        if (!fs::is_regular_file(st)) {
            r.add(f.name, fs::is_directory(st) ? "a directory, not a plain file" : "not a plain file");
            continue;
        }
        std::string error;
        auto contents = zm_display::read_file(p.c_str(), error);
        if (!contents) {
            r.add(f.name, "cannot be read: " + error);
            continue;
        }
        if (contents->bytes.empty()) {
            r.add(f.name, "empty");
            continue;
        }
        if (f.kind == file_kind::title) {
            std::string first = contents->bytes.substr(0, contents->bytes.find('\n'));
            if (first.find_first_not_of(" \t\r") == std::string::npos) r.add(f.name, "its first line is blank");
            continue;
        }
        check_text(f.name, contents->text(), r);
        if (contents->art.info) check_sauce(f.name, *contents->art.info, r);
        if (f.kind == file_kind::menu) check_menu_fits(f.name, *contents, r);
        if (usable.count(f.program) && scratch.ok()) {
            shown s = show(scratch, f.program, f.name, true);
            if (!s.failure.empty()) r.add(f.name, s.failure);
        }
    }
    return r.lines;
}

}  // namespace zephrin_issue
