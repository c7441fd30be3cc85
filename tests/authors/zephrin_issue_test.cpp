// SPDX-License-Identifier: GPL-3.0-or-later
// zephrin-issue as authors run it: check on the sample issue and on copies
// broken in one way each, new (the directory runs at once and passes the
// check), text (code page 437, colours, wrapping, SAUCE, warnings) and sheet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "display.h"
#include "pc_run.h"
#include "tables.h"

// Drives the zephrin-issue executable as a child process and judges it by its exit code, its two
// output streams and the files it leaves. tool runs one command, while scratch and issue_copy give
// a test a directory of its own, so that files are broken or replaced in a copy and not in the
// sample issue. The broken_issue cases pair one change with the complete report that check must
// print. convert reads a finished article back through the display classes, so the text tests can
// look at character cells and colours instead of raw escape sequences.
extern char **environ;

namespace {

namespace fs = std::filesystem;

const fs::path sample = ZM_ISSUE_DIR;

std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a tool or slurp reads it.
void spit(const fs::path &p, std::string_view bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

// A final newline adds no empty element: "a\nb\n" gives two lines, and empty output gives an empty
// vector.
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A directory that lives as long as the object, so anything needed from it must be read before the
// object goes out of scope.
class scratch {
public:
    scratch() {
        std::string pattern = (fs::temp_directory_path() / "authors-test-XXXXXX").string();
        // mkdtemp writes the unique name over the six X characters in place, so it needs the
        // string's own writable buffer.
        path = mkdtemp(pattern.data());
    }
    ~scratch() {
        // The error_code overload keeps remove_all from throwing on a file system error; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

struct result {
    // Stays -1 when the child could not be started, a value no exit status can have.
    int code = -1;
    std::string out, err;
};

// The tool as a command, its output and errors in files.
result tool(const std::vector<std::string> &args) {
    scratch s;
    std::string out = (s.path / "out").string(), err = (s.path / "err").string();
    std::string path = (zm_test::program_dir() / "zephrin-issue").string();
    // argv points into these strings, so the vector has to be complete before the loop below and
    // stay unchanged until the child has started.
    std::vector<std::string> argv_s{path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // A command that reads standard input meets end of file at once instead of waiting for a
    // terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // With files in place of pipes the child can write any amount without blocking while the
    // parent sits in waitpid.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    result r;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // Death by a signal becomes 128 plus its number, as in a shell: an abort, signal 6, gives
        // 134, which matches none of the codes expected here.
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// A copy of the sample issue.
struct issue_copy : scratch {
    // The base class has already made path. The issue goes into a subdirectory, which leaves room
    // beside it for output such as sheet.png that is not part of the issue.
    issue_copy() { fs::copy(sample, path / "issue", fs::copy_options::recursive); }
    fs::path dir() const { return path / "issue"; }
};

// ---- check ----

TEST(check, passes_the_sample_issue) {
    result r = tool({"check", sample.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // A passing check is silent, so even a harmless remark on standard output fails here.
    EXPECT_EQ(r.out, "");
}

// A SAUCE record that is not sane: wide, flags of no meaning, an Amiga font.
std::string insane_sauce() {
    zm_display::sauce s;
    s.data_type = 1;
    s.file_type = 1;
    s.width = 160;
    // 0x06 sets both letter-spacing bits, a combination without meaning, and 0x20 lies outside the
    // defined flags. Together they make the 38 that two lines of the report name.
    s.flags = 0x06 | 0x20;
    s.font = "Amiga Topaz 1";
    // 0x1A is the end-of-file character that separates the text from its record. The 200 equals
    // the number of bytes of bbs.1 that the insane_sauce case keeps in front, so change the two
    // together.
    return "\x1A" + zm_display::sauce_record(s, 200, 10, "19960101");
}

// One way to spoil an issue. name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores; apply receives the directory of a fresh copy.
struct breakage {
    const char *name;
    std::function<void(const fs::path &)> apply;
    std::vector<std::string> report;  // the whole report, line by line
};

// Some reports hold numbers that follow from the change. Forty rows, each ended by CR LF, leave
// the cursor on row 41, so a 25-row screen scrolls by 41 - 25 = 16. The UTF-8 article has three
// characters beyond ASCII: the accented e and two quotation marks. A failing menu.com is reported
// four times, once for each menu it shows.
const breakage breakages[] = {
    {"missing_file", [](const fs::path &d) { fs::remove(d / "zephrin.2"); },
     {"zephrin.2: missing (list.com shows it)"}},
    {"directory_for_a_file", [](const fs::path &d) {
         fs::remove(d / "movie.1");
         fs::create_directory(d / "movie.1");
     },
     {"movie.1: a directory, not a plain file"}},
    {"menu_of_40_rows", [](const fs::path &d) {
         std::string m = "\x1B[0m\x1B[2J";
         for (int i = 1; i <= 40; ++i) m += "Row " + std::to_string(i) + "\r\n";
         spit(d / "movie.mnu", m);
     },
     {"movie.mnu: does not fit 80 x 25: the screen scrolls by 16 rows (a menu may not write past row 25 nor "
      "into its last cell)"}},
    {"binary_file_as_article", [](const fs::path &d) { fs::copy_file(d / "reader", d / "bbs.3", fs::copy_options::overwrite_existing); },
     {"bbs.3: binary data, not text (a zero byte at offset 7)"}},
    {"utf8_article", [](const fs::path &d) { spit(d / "bbs.6", "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D\r\n"); },
     {"bbs.6: UTF-8 text, not code page 437 (3 characters would show as pairs of wrong ones); convert it with "
      "zephrin-issue text"}},
    {"insane_sauce", [](const fs::path &d) {
         spit(d / "bbs.1", slurp(d / "bbs.1").substr(0, 200) + insane_sauce());
     },
     {"bbs.1: SAUCE width 160: the columns past 80 are cut",
      "bbs.1: SAUCE flags 38: letter spacing or aspect ratio of no meaning",
      "bbs.1: SAUCE flags 38: bits that no flag has",
      "bbs.1: SAUCE font \"Amiga Topaz 1\": the PC shows IBM VGA (code page 437)"}},
    {"program_not_executable", [](const fs::path &d) { fs::permissions(d / "fool.exe", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove); },
     {"fool.exe: not executable (chmod +x)"}},
    {"program_missing", [](const fs::path &d) { fs::remove(d / "bv.com"); },
     {"bv.com: missing (the reader runs it)"}},
    {"program_for_no_machine", [](const fs::path &d) { spit(d / "quor.exe", "MZ\x90\0\x03"); },
     {"quor.exe: not a program (neither a Linux program nor a script)"}},
    {"viewer_that_fails", [](const fs::path &d) {
         spit(d / "menu.com", "#!/bin/sh\nexit 3\n");
     },
     {"main.mnu: menu.com ended with exit code 3", "movie.mnu: menu.com ended with exit code 3",
      "bbs.mnu: menu.com ended with exit code 3", "bbs2.mnu: menu.com ended with exit code 3"}},
    {"reader_that_ends_at_once", [](const fs::path &d) { spit(d / "reader", "#!/bin/sh\nexit 0\n"); },
     {"reader: ended before its title picture waited for a key"}},
    {"blank_title_text", [](const fs::path &d) { spit(d / "title.txt", "\n"); },
     {"title.txt: its first line is blank"}},
};

// Adds nothing to the fixture; it exists to carry the parameter, one breakage for each test.
class broken_issue : public testing::TestWithParam<breakage> {};

// Exit code 1 stands for problems found, as against 2 for a wrong command line. Comparing whole
// vectors also catches extra, missing or reordered lines, so one breakage may not set off a second
// complaint.
TEST_P(broken_issue, check_names_each_problem_on_a_line) {
    issue_copy c;
    GetParam().apply(c.dir());
    result r = tool({"check", c.dir().string()});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(lines_of(r.out), GetParam().report);
}

// The generator names each case after its breakage, so a failure shows missing_file and not a bare
// index.
INSTANTIATE_TEST_SUITE_P(authors, broken_issue, testing::ValuesIn(breakages),
                         [](const testing::TestParamInfo<breakage> &i) { return std::string(i.param.name); });

// ---- new ----

TEST(new_issue, runs_at_once_and_passes_the_check) {
    zm_test::pc_run run;
    // new refuses a directory that holds files, so this makes sure that pc_run has put nothing
    // there before the tool is run.
    ASSERT_TRUE(fs::is_empty(run.dir));
    result made = tool({"new", run.dir.string()});
    ASSERT_EQ(made.code, 0) << made.err;
    result checked = tool({"check", run.dir.string()});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;

    // Every menu offers its table's letters; key A opens its template.
    run.start("reader");
    ASSERT_TRUE(run.wait_idle());
    // The first key only leaves the title picture; the menu appears after it.
    run.key("space");
    ASSERT_TRUE(run.wait_idle());
    std::string menu = run.screen_text();
    EXPECT_NE(menu.find("Menu main.mnu"), std::string::npos) << menu;
    // Going through the table itself means that a new key is tested without a change here. The
    // range "[A-I, Q]" below is a literal and has to follow the table by hand.
    for (const menu_entry &e : main_menu_keys)
        EXPECT_NE(menu.find(std::string(" ") + e.key + "   Choice " + e.key), std::string::npos) << e.key << "\n" << menu;
    EXPECT_NE(menu.find("[A-I, Q]"), std::string::npos) << menu;
    // Typed in lower case, so this also passes through the upcasing in menu_key, whose table holds
    // capitals.
    run.type("a");
    ASSERT_TRUE(run.wait_idle());
    EXPECT_NE(run.screen_text().find("The article that view.com shows for key A of main.mnu"), std::string::npos)
        << run.screen_text();
}

TEST(new_issue, leaves_a_directory_with_files_alone) {
    scratch s;
    spit(s.path / "notes.txt", "mine");
    result r = tool({"new", s.path.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not an empty directory; nothing was written"), std::string::npos) << r.err;
    // Counts the entries to back up the message: notes.txt must still be the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.path), fs::directory_iterator()), 1);
}

// ---- text ----

struct converted {
    result run;
    std::string bytes;
    std::vector<ansi::line> lines;  // as view.com pages through them
    zm_display::art_file art;
};

// Options go in front of the two paths. When the output cannot be opened, lines stays empty, so a
// caller has to check run.code or the result of find_row before it indexes them.
converted convert(std::string_view text, const std::vector<std::string> &options = {}) {
    scratch s;
    spit(s.path / "in.txt", text);
    std::vector<std::string> args{"text"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((s.path / "in.txt").string());
    args.push_back((s.path / "out").string());
    converted c;
    c.run = tool(args);
    c.bytes = slurp(s.path / "out");
    std::string error;
    if (auto f = zm_display::paged_file::open((s.path / "out").c_str(), error)) {
        // Has to be read before the next statement moves the file into doc.
        c.art = f->art();
        zm_display::document doc(std::move(*f));
        for (size_t i = 0, n = doc.size(); i < n; ++i) c.lines.push_back(doc.line(i));
    }
    return c;
}

// The characters remain code page 437 bytes, so a test looks for an accented e as \x82 and not as
// its UTF-8 pair.
std::string row_text(const ansi::line &l) {
    std::string s;
    for (const auto &c : l) s += char(c.ch);
    // On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

int find_row(const std::vector<ansi::line> &lines, std::string_view text) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (row_text(lines[i]).find(text) != std::string::npos) return int(i);
    // Rule out -1 before casting to size_t, where it would turn into a huge index.
    return -1;
}

TEST(text, keeps_what_code_page_437_has_and_replaces_the_rest_by_its_nearest) {
    converted c = convert("Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x98s\xE2\x80\x99\xE2\x80\x9D \xE2\x80\x94 and "
                          "\xE2\x80\xA6 and \xC5\x91 and a snowman \xE2\x98\x83 and \xF0\x9F\x98\x80.\n",
                          {"--title", "Characters"});
    EXPECT_EQ(c.run.code, 0) << c.run.err;
    // The accented e has a place in the code page, while the curly quotes, the dash and the
    // accented o fall back to plain ASCII. The single ellipsis character grows into three dots,
    // and the last two characters become question marks.
    EXPECT_GE(find_row(c.lines, "Caf\x82 \"quoted's'\" - and ... and o and a snowman ? and ?."), 0)
        << row_text(c.lines[0]);
    std::vector<std::string> warnings = lines_of(c.run.err);
    // Only characters that end up as ? are reported. The near replacements pass silently, and the
    // exit code is 0 even with warnings.
    ASSERT_EQ(warnings.size(), 2u) << c.run.err;
    EXPECT_NE(warnings[0].find("line 1: U+2603 SNOWMAN has no counterpart in code page 437; written as ?"),
              std::string::npos);
    EXPECT_NE(warnings[1].find("line 1: U+1F600 GRINNING FACE has no counterpart"), std::string::npos);
}

TEST(text, wraps_at_79_columns_in_the_magazines_colours) {
    // Ten words of 6 characters and fifty of 7, spaces included, make 410, so both the paragraph
    // and the list item must wrap over several rows.
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    converted c = convert("# The Title\n\nSome *emphasis* and **strong** text. " + words +
                              "\n\n## A Section\n\n- an item " + words + "\n- another\n",
                          {"--author", "Mara Quill"});
    ASSERT_EQ(c.run.code, 0) << c.run.err;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_LE(row_text(c.lines[i]).size(), 79u) << i;
    int title = find_row(c.lines, "The Title");
    ASSERT_GE(title, 0);
    std::string t = row_text(c.lines[size_t(title)]);
    size_t at = t.find("The Title");
    EXPECT_EQ(c.lines[size_t(title)][at].attr, 0x0E) << "the title in yellow";
    // Nine characters in 79 columns leave 70 blank, 35 on each side; the tolerance of 1 allows for
    // rounding.
    EXPECT_NEAR(double(at), (79.0 - 9) / 2, 1.0) << "centred";
    EXPECT_EQ(c.lines[size_t(title) + 1][3].ch, 0xCD) << "a double rule below it";
    int body = find_row(c.lines, "Some emphasis");
    ASSERT_GE(body, 0);
    // Body text starts in column 3 and the asterisks take up no cell. In "Some emphasis and
    // strong" the second word starts at offset 5, and strong at 5 + 8 + 5 = 18.
    const auto &l = c.lines[size_t(body)];
    EXPECT_EQ(l[3].attr, 0x07);
    EXPECT_EQ(l[3 + 5].attr, 0x0F) << "emphasis in white";
    EXPECT_EQ(l[3 + 18].attr, 0x0E) << "strong in yellow";
    int section = find_row(c.lines, "A Section");
    ASSERT_GE(section, 0);
    EXPECT_EQ(c.lines[size_t(section)][3].attr, 0x0B);
    int item = find_row(c.lines, "an item");
    ASSERT_GE(item, 0);
    EXPECT_EQ(c.lines[size_t(item)][3].ch, 0xFE) << "a bullet";
    // The continuation row starts three columns to the right of the bullet in column 3.
    EXPECT_EQ(row_text(c.lines[size_t(item) + 1]).find_first_not_of(' '), 6u) << "a hanging indent";

    ASSERT_TRUE(c.art.info);
    // No --title was given, so the title comes from the heading; the author comes from the option.
    EXPECT_EQ(c.art.info->title, "The Title");
    EXPECT_EQ(c.art.info->author, "Mara Quill");
    // The record holds the screen width of 80, not the 79 columns at which the text wraps.
    EXPECT_EQ(c.art.info->width, 80);
    EXPECT_EQ(c.art.info->font, "IBM VGA");
    EXPECT_FALSE(c.art.info->ice_colours);
}

TEST(text, makes_an_article_that_check_passes) {
    issue_copy copy;
    converted c = convert("# Title\n\nText \xE2\x80\x93 with a dash.\n", {"--title", "Another", "--author", "Dex"});
    ASSERT_EQ(c.run.code, 0);
    // The issue passes before this, and only zephrin.1 is replaced, so any complaint would be
    // about the converted article.
    spit(copy.dir() / "zephrin.1", c.bytes);
    result r = tool({"check", copy.dir().string()});
    EXPECT_EQ(r.code, 0) << r.out;
    ASSERT_TRUE(c.art.info);
    // The option wins over the heading, which says "Title".
    EXPECT_EQ(c.art.info->title, "Another");
}

// ---- sheet ----

TEST(sheet, draws_every_screen_into_one_picture) {
    scratch s;
    fs::path png = s.path / "sheet.png";
    result r = tool({"sheet", sample.string(), png.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bytes = slurp(png);
    // The picture's width is in bytes 16 to 19 and its height in bytes 20 to 23, so a shorter file
    // could not be read below.
    ASSERT_GT(bytes.size(), 24u);
    ASSERT_EQ(bytes.substr(1, 3), "PNG");
    // PNG stores numbers high byte first. Without the cast to uint8_t, a byte of 0x80 or more
    // could be sign-extended and spoil the bits above it.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    // The tables name 41 runs; with the title picture that is 42, and the two with an empty tail
    // drop out, which leaves 40.
    size_t screens = every_run().size() + 1;  // with the title picture; quor.exe and fool.exe show no file
    for (const auto &r2 : every_run()) screens -= r2.tail[0] == '\0';
    const uint32_t tile_w = 720 + 8, tile_h = 400 + 16 + 8;
    EXPECT_EQ(be32(16), 8 + 4 * tile_w);
    // Adding 3 rounds up to whole rows of four: (40 + 3) / 4 = 10, so the height is 8 + 10 * 424 =
    // 4248.
    EXPECT_EQ(be32(20), 8 + uint32_t((screens + 3) / 4) * tile_h);
}

TEST(sheet, says_which_screens_it_could_not_show) {
    issue_copy c;
    fs::remove(c.dir() / "bbs.4");
    result r = tool({"sheet", c.dir().string(), (c.path / "sheet.png").string()});
    EXPECT_EQ(r.code, 1);
    // Compared whole, so one missing file must give exactly one line and no complaint about
    // another screen.
    EXPECT_EQ(r.err, "zephrin-issue: bbs.4: missing\n");
    EXPECT_TRUE(fs::exists(c.path / "sheet.png")) << "the rest is drawn all the same";
}

// ---- the command line ----

TEST(command_line, help_version_and_usage_errors) {
    result help = tool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: zephrin-issue new DIR")) << help.out;
    EXPECT_EQ(help.err, "");
    // --help is honoured even though check lacks its directory, which by itself is a usage error
    // in the list below.
    EXPECT_EQ(tool({"check", "--help"}).out, help.out);
    result version = tool({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.starts_with("zephrin-issue ")) << version.out;
    // No command, an unknown one, too few or too many operands, and an option that text does not
    // take: each must give code 2, leave standard output empty and point to the help.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"check"}, {"new", "a", "b"}, {"text", "in"}, {"text", "--colour", "a", "b"}, {"sheet", "x"}}) {
        result r = tool(args);
        EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("zephrin-issue: ")) << r.err;
        EXPECT_NE(r.err.find("Try 'zephrin-issue --help'"), std::string::npos) << r.err;
    }
}

}  // namespace
