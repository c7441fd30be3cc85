// SPDX-License-Identifier: GPL-3.0-or-later
// zephrin-issue: the authors' tool. Makes a new issue directory, checks one,
// turns UTF-8 text into an article, and draws every screen of an issue into
// one picture.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "article.h"
#include "cli.h"
#include "commands.h"

namespace {

constexpr const char *help =
    "usage: zephrin-issue new DIR\n"
    "       zephrin-issue check DIR\n"
    "       zephrin-issue text [--title TITLE] [--author NAME] [--group GROUP] IN.txt OUT\n"
    "       zephrin-issue sheet DIR OUT.png\n"
    "       zephrin-issue --help | --version\n"
    "\n"
    "  new    a new issue directory that runs at once: the programs, and a\n"
    "         template for every menu, article and file that the reader names\n"
    "  check  what the reader needs is there and shows: one line per problem,\n"
    "         exit code 1 when there is one\n"
    "  text   UTF-8 text with Markdown into a code page 437 article for view.com\n"
    "  sheet  the title, every menu and the first page of every article in one PNG\n";
const zm_cli::command cli{"zephrin-issue", help};

// The int return type lets a command write `return usage(...)`; control does not come back, so
// nothing after a usage error runs.
[[noreturn]] int usage(const char *why) { zm_cli::usage_error(cli, why); }

int cmd_new(const std::vector<std::string> &args) {
    if (args.size() != 1) return usage("new takes one directory");
    std::string error;
    if (!zephrin_issue::new_issue(args[0], error)) {
        std::fprintf(stderr, "zephrin-issue: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: a new issue; run it with: cd %s && ./reader\n", args[0].c_str(), args[0].c_str());
    return 0;
}

// The problems are this command's result and go to standard output, where the other commands send
// their complaints to standard error.
int cmd_check(const std::vector<std::string> &args) {
    if (args.size() != 1) return usage("check takes one directory");
    std::vector<std::string> problems = zephrin_issue::check_issue(args[0]);
    for (const auto &p : problems) std::printf("%s\n", p.c_str());
    return problems.empty() ? 0 : 1;
}

// Options and file names may come in any order, and a repeated option keeps its last value. No
// option sets the date, so it stays empty and the record gets today or SOURCE_DATE_EPOCH's day.
int cmd_text(const std::vector<std::string> &args) {
    zephrin_issue::article_options o;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Points at the string that the next argument fills; null when the argument is not an
        // option that takes a value.
        std::string *field = a == "--title" ? &o.title : a == "--author" ? &o.author : a == "--group" ? &o.group : nullptr;
        if (field) {
            // Guards the step to the next argument. That value is taken as it is, even with dashes
            // in front: `--title --author X` sets the title to "--author" and leaves X as a file
            // name.
            if (i + 1 == args.size()) return usage((a + " needs a value").c_str());
            *field = args[++i];
        } else if (a.starts_with("--")) {
            return usage(("no option " + a).c_str());
        } else {
            // A single dash does not make an option, so "-x" lands here as a file name.
            files.push_back(a);
        }
    }
    // Counted before a file is opened, so a wrong command line leaves an existing OUT as it was.
    if (files.size() != 2) return usage("text takes a text file and the article to write");
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zephrin-issue: %s: %s\n", files[0].c_str(), std::strerror(errno));
        return 1;
    }
    // The whole input is in memory before the output is opened and truncated, so IN and OUT may be
    // the same file.
    std::stringstream ss;
    ss << in.rdbuf();
    zephrin_issue::article a = zephrin_issue::make_article(ss.str(), o);
    // A warning does not stop the article from being written, nor does it change the exit code.
    for (const auto &w : a.warnings) std::fprintf(stderr, "zephrin-issue: %s: %s\n", files[0].c_str(), w.c_str());
    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    out << a.bytes;
    // Closing flushes what is still buffered, so the test below also sees a write that fails at
    // the end, as on a full disk; a failed open shows there too.
    out.close();
    if (!out) {
        std::fprintf(stderr, "zephrin-issue: %s: cannot write it\n", files[1].c_str());
        return 1;
    }
    return 0;
}

int cmd_sheet(const std::vector<std::string> &args) {
    if (args.size() != 2) return usage("sheet takes an issue directory and the picture to write");
    std::vector<std::string> notes;
    std::string error;
    bool ok = zephrin_issue::issue_sheet(args[0], args[1], notes, error);
    // Printed before the result is looked at, so the notes gathered up to a failure come out ahead
    // of its error.
    for (const auto &n : notes) std::fprintf(stderr, "zephrin-issue: %s\n", n.c_str());
    if (!ok) {
        std::fprintf(stderr, "zephrin-issue: %s\n", error.c_str());
        return 1;
    }
    return notes.empty() ? 0 : 1;  // the picture is written, with those screens marked
}

struct command {
    std::string_view name;
    int (*run)(const std::vector<std::string> &);
};
// main looks commands up here by exact name; a new command needs a row here and its lines in the
// help text.
constexpr command commands[] = {{"new", cmd_new}, {"check", cmd_check}, {"text", cmd_text}, {"sheet", cmd_sheet}};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage("no command");
    std::string_view first = argv[1];
    if (first == "-h") first = "--help";
    // Comes before the search of the table, which has no rows for these options.
    zm_cli::help_or_version(cli, first);
    // argc is at least 2 here, so the range is valid, and empty when the command stands alone.
    std::vector<std::string> args(argv + 2, argv + argc);
    // Every argument is looked at before the command parses them, so --help counts even where a
    // value is due, as in `text --title --help`.
    for (const auto &a : args)
        if (a == "--help") zm_cli::help_or_version(cli, a);  // "zephrin-issue text --help" too
    for (const auto &c : commands)
        if (c.name == first) return c.run(args);
    return usage(("no command " + std::string(first)).c_str());
}
