// SPDX-License-Identifier: GPL-3.0-or-later
// The viewers' document: a file read and rendered where a page needs it must
// show every line as rendering the whole file at once does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "display.h"
#include "sauce_record.h"

namespace {

namespace fs = std::filesystem;

// The whole text rendered in one go, as the viewers once did.
std::vector<ansi::line> rendered_whole(std::string_view file) {
    zm_display::art_file art = zm_display::split_sauce(file);
    ansi::line_buffer buffer(zm_display::max_document_lines);
    ansi::renderer r(buffer);
    if (art.info) r.set_width(art.info->width);
    r.feed(file.substr(0, art.text_size));
    auto doc = buffer.take_document(r.row(), r.col());
    std::vector<ansi::line> lines;
    for (size_t i = 0; i < doc.size(); ++i) lines.push_back(doc[i]);
    return lines;
}

std::string numbered(int count) {
    std::string s;
    char buf[96];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(buf, sizeof buf, "\x1b[1;3%dmLine %05d\x1b[0m of a numbered article\r\n", i % 7 + 1, i);
        s += buf;
    }
    return s;
}

// Art that draws back over rows still on its screen, clears it now and then
// and runs long: the points it is rendered again from hold live rows that
// later input changes.
std::string redrawn_art(size_t size) {
    std::mt19937 gen(7);
    std::string s;
    const char *moves[] = {"\x1b[3A", "\x1b[2B", "\x1b[10C", "\x1b[s", "\x1b[u", "\x1b[12;40H", "\x1b[K", "\r\n", "\r\n\r\n"};
    while (s.size() < size) {
        s += "\x1b[" + std::to_string(30 + gen() % 8) + ";" + std::to_string(40 + gen() % 8) + "m";
        s += std::string(gen() % 90, char('a' + gen() % 26));
        s += moves[gen() % std::size(moves)];
        if (gen() % 400 == 0) s += "\x1b[2J";
    }
    return s;
}

std::string noise(size_t size) {
    std::mt19937 gen(3);
    std::string s(size, '\0');
    for (auto &c : s)
        do c = char(gen());
        while (c == '\x1a');
    return s;
}

struct document_case {
    const char *what;
    std::string file;
};

std::vector<document_case> document_cases() {
    std::string with_record = numbered(3000) + "\x1a" + zm_test::sauce_record({"Title", "Author", "Group"});
    return {
        {"empty", ""},
        {"short, blank lines at its end", numbered(30) + "\r\n\r\n\x1b[2J\r\n"},
        {"numbered lines past several points", numbered(5000)},
        {"art drawn over its own screen", redrawn_art(700'000)},
        {"binary noise", noise(1'200'000)},
        {"a SAUCE record after a long text", with_record},
        {"no line end at the end", numbered(2000) + "last"},
    };
}

struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string t = (fs::temp_directory_path() / "zm-doc-XXXXXX").string();
        if (mkdtemp(t.data())) path = t;
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::unique_ptr<zm_display::document> open_document(const fs::path &p) {
    std::string error;
    auto file = zm_display::paged_file::open(p.c_str(), error);
    EXPECT_TRUE(file) << error;
    return file ? std::make_unique<zm_display::document>(std::move(*file)) : nullptr;
}

void expect_same_lines(zm_display::document &doc, const std::vector<ansi::line> &want) {
    ASSERT_EQ(doc.size(), want.size());
    EXPECT_FALSE(doc.cut());
    EXPECT_FALSE(doc.has_line(want.size()));
    // Forward, backward and at random, as a person pages.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(doc.line(i), want[i]) << "line " << i;
    for (size_t i = want.size(); i-- > 0;) ASSERT_EQ(doc.line(i), want[i]) << "line " << i;
    std::mt19937 gen(11);
    for (int k = 0; k < 300 && !want.empty(); ++k) {
        size_t i = gen() % want.size();
        ASSERT_EQ(doc.line(i), want[i]) << "line " << i;
    }
}

// Each case written to a file and opened: its lines as the whole file
// rendered at once, counted first; with `paged_first_too` also with its first
// page looked at before the count.
void expect_rendered_whole(const std::vector<document_case> &cases, bool paged_first_too) {
    temp_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path p = dir.path / "file";
        std::ofstream(p, std::ios::binary) << c.file;
        std::vector<ansi::line> want = rendered_whole(c.file);
        auto counted_first = open_document(p);
        ASSERT_TRUE(counted_first);
        expect_same_lines(*counted_first, want);
        if (!paged_first_too) continue;
        auto paged_first = open_document(p);
        ASSERT_TRUE(paged_first);
        for (size_t i = 0; i < 24 && i < want.size(); ++i) ASSERT_EQ(paged_first->line(i), want[i]) << "line " << i;
        expect_same_lines(*paged_first, want);
    }
}

TEST(document, every_line_as_the_whole_file_rendered_at_once) { expect_rendered_whole(document_cases(), false); }

std::string short_lines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

// Text whose lines the viewers count without rendering it (glyphs, tabs,
// line ends and colours that only go forward), and text just past that: the
// count and every line are the renderer's either way, whether a page is
// looked at before the count or after it.
std::vector<document_case> count_cases() {
    using namespace std::string_literals;
    std::string wide = "wide art\r\n"s + std::string(120, 'w') + "\r\n\x1a" +
                       zm_test::sauce_record({.title = "Wide", .author = "A", .group = "G", .width = 100});
    return {
        {"80 columns wrap at once: a CR LF after them is a blank line",
         std::string(80, 'x') + "\r\n" + std::string(79, 'y') + "\r\n" + std::string(81, 'z') + "\r\n" +
             std::string(160, 'w') + "\r\nend"},
        {"tabs to the next stop, and across the edge",
         "a\tb\tc\r\n" + std::string(75, 't') + "\t\tX\r\n\t\r\n\r\n"},
        {"a tab on a background shows", "\r\n\x1b[44m\t\x1b[0m\r\n\r\n"},
        {"a line end without a return keeps the column", "abc\ndef\n\n   \n"},
        {"cursor moves and erases", "one\r\ntwo\x1b[A\x1b[10Cup\r\n\x1b[5Bdown\x1b[K\r\n\x1b[2J\x1b[3;1Hthree"},
        {"CR without LF draws over the line", "abc\r   \r\n\r\nxyz\rab\r\n"},
        {"CR without LF: blanks over the last text", short_lines(3) + "text\r    "},
        {"BEL moves nothing, BS goes back", "a\x07" "b\r\nab\x08 \r\nc\x08\x08x\r\n"},
        {"a background scrolled in shows, even under a few blanks",
         short_lines(30) + "\x1b[41m\n\x1b[0m\r" + std::string(10, ' ') + "\r\n\r\n"},
        {"a background scrolled in and every cell written over with blanks",
         short_lines(26) + "\x1b[41m\n\x1b[0m\r" + std::string(79, ' ') + "\x1b[1m \r\n\r\n"},
        {"a background at the end of a long text", short_lines(30) + "\x1b[44m\r\n\r\n\x1b[0m"},
        {"colours: reverse, resets, black paper, concealed",
         short_lines(30) + "\x1b[7m \x1b[m\r\n\x1b[47;m \x1b[;m\r\n\x1b[40m \x1b[49m\r\n\x1b[41;0m \r\n" +
             "\x1b[1;7;8m \x1b[0m\r\n\x1b[41;;m \x1b[0m\r\n\x1b[0;;44m \x1b[0m\r\n\x1b[0045m \x1b[0m\r\n\r\n"},
        {"NUL, 0xFF and spaces show nothing; other control glyphs do",
         "\x00\xff  \r\n\x01\r\n\x1f\x7f\r\n\r\n\x00\r\n"s + "\x1c\r\n\x00\x00\r\n\r\n"s},
        {"a lone ESC, an unknown sequence, too many parameters",
         "\x1b" "x\r\n\x1b[?25l \r\n\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;44m \r\n\x1b[s\x1b[u\r\n"},
        {"Ctrl-Z ends the text mid-line", "one\r\ntwo\x1a" "three\r\n"},
        {"art wider than the screen (its SAUCE record)", wide},
        {"only blank lines", "\r\n\r\n   \r\n\x1b[0m\r\n"},
        {"forward text past a point", numbered(1100) + "\x1b[44m\r\n"},
    };
}

TEST(document, the_line_count_is_the_renderers_before_or_after_a_page) { expect_rendered_whole(count_cases(), true); }

TEST(document, the_first_page_comes_before_the_rest_of_a_long_file_is_read) {
    temp_dir dir;
    fs::path p = dir.path / "long";
    std::ofstream(p, std::ios::binary) << numbered(100'000);
    auto doc_ptr = open_document(p);
    ASSERT_TRUE(doc_ptr);
    zm_display::document &doc = *doc_ptr;
    ASSERT_TRUE(doc.has_line(23));
    EXPECT_FALSE(doc.complete());
    EXPECT_EQ(doc.line(23)[5].ch, '0');
    EXPECT_EQ(doc.size(), 100'000u);
    EXPECT_TRUE(doc.complete());
}

TEST(document, a_fifo_is_read_whole_and_shown_the_same) {
    temp_dir dir;
    fs::path p = dir.path / "fifo";
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    // A writer there before the viewer opens it, as with `cmd > fifo &`;
    // more than a pipe holds, so the viewer waits for the rest.
    int keep_open = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int w = open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    std::string text = numbered(3000);
    std::thread writer([&] {
        for (size_t at = 0; at < text.size();) {
            ssize_t n = write(w, text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        close(w);
    });
    auto doc_ptr = open_document(p);
    writer.join();
    close(keep_open);
    ASSERT_TRUE(doc_ptr);
    zm_display::document &doc = *doc_ptr;
    expect_same_lines(doc, rendered_whole(text));
}

TEST(document, a_file_cut_short_while_shown_ends_where_it_now_ends) {
    temp_dir dir;
    fs::path p = dir.path / "shrinks";
    std::ofstream(p, std::ios::binary) << numbered(20'000);
    auto doc_ptr = open_document(p);
    ASSERT_TRUE(doc_ptr);
    zm_display::document &doc = *doc_ptr;
    ASSERT_TRUE(doc.has_line(0));
    fs::resize_file(p, 100'000);
    size_t n = doc.size();
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 20'000u);
    for (size_t i = 0; i < n; ++i) doc.line(i);  // no crash, nothing past the end
}

}  // namespace
