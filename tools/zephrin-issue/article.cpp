// SPDX-License-Identifier: GPL-3.0-or-later
#include "article.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "cp437_text.h"
#include "markdown.h"
#include "pc.h"
#include "sauce.h"

namespace zephrin_issue {

namespace {

using markdown::block_kind;
using markdown::style;

// The colours of the sample issue's articles.
constexpr uint8_t body_attr = 0x07;       // light grey
constexpr uint8_t title_attr = 0x0E;      // yellow: the article's title
constexpr uint8_t heading_attr = 0x0B;    // light cyan: a section
constexpr uint8_t rule_attr = 0x09;       // light blue: the rules under headings
constexpr uint8_t emphasis_attr = 0x0F;   // white
constexpr uint8_t strong_attr = 0x0E;     // yellow
constexpr uint8_t code_attr = 0x03;       // cyan
constexpr uint8_t bullet_attr = 0x0E;     // yellow
// Bytes of code page 437, put into cells as they are, without passing through convert().
constexpr uint8_t bullet = 0xFE, double_rule = 0xCD, single_rule = 0xC4;
constexpr int margin = 3;
// Leaves the same margin at the right as at the left.
constexpr int rule_width = article_columns - 2 * margin;
constexpr int item_step = 3;   // the indent of each list level
constexpr int code_indent = 2;
constexpr uint8_t unknown = '?';
constexpr size_t sauce_title_size = 35, sauce_author_size = 20, sauce_group_size = 20;

// The PC's colours to ANSI's colour numbers.
constexpr char ansi_colour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

using cells = std::vector<pc::cell>;

struct writer {
    // Finished lines, coloured by attribute; make_article() turns them into escape sequences at
    // the end. A line without cells is a blank line, which is what blank() looks for.
    std::vector<cells> lines;
    // Refers to the article's own list, so the article must outlive the writer.
    std::vector<std::string> &warnings;

    // One character, or its nearest, or '?' with a warning.
    void convert(char32_t c, uint8_t attr, int line, cells &out) { convert(c, attr, "line " + std::to_string(line), out); }
    void convert(char32_t c, uint8_t attr, const std::string &where, cells &out) {
        // The nearest match may be several characters, so one source character can fill more than
        // one cell.
        std::string b = nearest_cp437(c);
        if (b.empty()) {
            warnings.push_back(where + ": " + character_name(c) + " has no counterpart in code page 437; written as ?");
            b = std::string(1, char(unknown));
        }
        for (char ch : b) out.push_back({uint8_t(ch), attr});
    }

    static uint8_t attr_of(style how, uint8_t plain) {
        switch (how) {
        case style::emphasis: return emphasis_attr;
        case style::strong: return strong_attr;
        case style::code: return code_attr;
        default: return plain;
        }
    }

    // Spans into words (runs of cells without blanks) and forced breaks.
    struct word {
        cells text;
        bool forced_break = false;  // a line break comes before it
    };
    // A word may run across spans: only a blank or a line break ends it, so a word that is partly
    // emphasised stays whole with two colours. The list starts with an empty word so that there is
    // always one to add to.
    std::vector<word> words(const std::vector<markdown::span> &spans, uint8_t plain) {
        std::vector<word> out(1);
        for (const auto &s : spans) {
            uint8_t attr = attr_of(s.how, plain);
            int line = s.line;
            for (char32_t c : s.text) {
                if (c == U'\n') {
                    out.push_back({{}, true});
                } else if (c == U' ') {
                    // A new word starts only if the current one has text, which reduces a run of
                    // blanks to a single gap.
                    if (!out.back().text.empty()) out.emplace_back();
                } else {
                    convert(c, attr, line, out.back().text);
                }
            }
        }
        // A blank at the end, or spans without text, leaves an empty word behind. It is dropped
        // unless it carries a forced break.
        if (out.back().text.empty() && !out.back().forced_break) out.pop_back();
        return out;
    }

    // Words filled into lines from column `first` (the first line) and
    // `rest` (the others), never past the last column; a word longer than
    // a line is broken.
    void fill(const std::vector<word> &ws, cells first_prefix, int rest) {
        cells line = std::move(first_prefix);
        // Width of the prefix, and whether the line has no word yet; the first word on a line gets
        // no blank before it.
        int start = int(line.size());
        bool empty = true;
        auto new_line = [&] {
            lines.push_back(std::move(line));
            line = cells(size_t(rest), pc::cell{' ', body_attr});
            start = rest;
            empty = true;
        };
        for (const word &w : ws) {
            // A break on a line that has no word yet does nothing, so repeated breaks do not
            // produce blank lines.
            if (w.forced_break && !empty) new_line();
            if (w.text.empty()) continue;
            // The word plus the blank before it. With a limit of 80, a line of 75 cells and a word
            // of 5 would make 81, so the word moves to the next line.
            size_t need = w.text.size() + (empty ? 0 : 1);
            if (!empty && int(line.size() + need) > article_columns) new_line();
            if (!empty) line.push_back({' ', line.back().attr == w.text.front().attr ? line.back().attr : body_attr});
            for (const pc::cell &c : w.text) {
                // Reached only by a word too long for a line of its own; it goes on at the `rest`
                // column.
                if (int(line.size()) >= article_columns) new_line();
                line.push_back(c);
            }
            empty = false;
        }
        // A line that holds nothing but its prefix is not stored, so a block without words adds no
        // line.
        if (!empty || int(line.size()) > start) lines.push_back(std::move(line));
    }

    // Adds no blank line at the top of the article and never a second one after another.
    void blank() {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    }

    void heading(const markdown::block &b) {
        std::vector<word> ws = words(b.spans, b.level == 1 ? title_attr : heading_attr);
        if (b.level == 1) {
            // Centred, as the sample issue's titles are, with a double rule.
            size_t before = lines.size();
            // Wrapped at the margin first; each resulting line is then centred separately.
            fill(ws, cells(size_t(margin), pc::cell{' ', body_attr}), margin);
            for (size_t i = before; i < lines.size(); ++i) {
                // Every line from fill() begins with at least `margin` blanks here, so the margin
                // can be cut off without a check.
                cells text(lines[i].begin() + margin, lines[i].end());
                // On 80 columns a title line of 20 characters gets 30 blanks before it.
                int pad = std::max(0, (article_columns - int(text.size())) / 2);
                lines[i] = cells(size_t(pad), pc::cell{' ', body_attr});
                lines[i].insert(lines[i].end(), text.begin(), text.end());
            }
            rule(double_rule, rule_width);
        } else {
            size_t before = lines.size();
            fill(ws, cells(size_t(margin), pc::cell{' ', body_attr}), margin);
            int longest = 0;
            for (size_t i = before; i < lines.size(); ++i) longest = std::max(longest, int(lines[i].size()) - margin);
            // Only level 2 is underlined, to the length of its longest line; deeper levels are
            // told apart from text by colour alone. The minimum of 1 covers a heading without
            // text.
            if (b.level == 2) rule(single_rule, std::max(longest, 1));
        }
    }

    void rule(uint8_t ch, int width) {
        cells l(size_t(margin), pc::cell{' ', body_attr});
        l.insert(l.end(), size_t(width), pc::cell{ch, rule_attr});
        lines.push_back(std::move(l));
    }

    void item(const markdown::block &b) {
        int indent = margin + b.level * item_step;
        cells prefix(size_t(indent), pc::cell{' ', body_attr});
        int text_at;
        if (b.marker.empty()) {
            prefix.push_back({bullet, bullet_attr});
            text_at = indent + item_step;
        } else {
            // The marker is copied without conversion, so its characters must have the same codes
            // in code page 437, as digits and ASCII punctuation do.
            for (char32_t c : b.marker) prefix.push_back({uint8_t(c), bullet_attr});
            // Keeps at least one blank after the marker: "1." puts the text 3 columns in, "10."
            // needs 4.
            text_at = indent + std::max(item_step, int(b.marker.size()) + 1);
        }
        // Keeps half the width for text however deeply the list is nested.
        text_at = std::min(text_at, article_columns / 2);
        // Pads up to the text column but never shortens: if the limit above falls inside the
        // indent or marker, the first line simply starts further right than the others.
        prefix.resize(std::max(prefix.size(), size_t(text_at)), pc::cell{' ', body_attr});
        fill(words(b.spans, body_attr), std::move(prefix), text_at);
    }

    void code(const markdown::block &b) {
        int line = b.line;
        for (const std::u32string &l : b.lines) {
            // Counted up before use, so the first line of code is reported as the block's line
            // plus one.
            ++line;
            // Code is not filled into words and keeps its blanks. An empty line of code still gets
            // this indent, so blank() does not take it for a blank line.
            cells out(size_t(margin + code_indent), pc::cell{' ', body_attr});
            for (char32_t c : l) {
                cells one;  // a character's nearest may be more than one ("...")
                convert(c, code_attr, line, one);
                // Breaks an overlong line between source characters, keeping the cells of one
                // character together.
                if (out.size() + one.size() > size_t(article_columns)) {
                    lines.push_back(std::move(out));
                    out = cells(size_t(margin + code_indent), pc::cell{' ', body_attr});
                }
                out.insert(out.end(), one.begin(), one.end());
            }
            lines.push_back(std::move(out));
        }
    }
};

// The leading 0 resets the pen, so that bold from an earlier colour does not carry over. Bit 3
// becomes bold and the low three bits select the colour: 0x0E gives "0;1;33", yellow. Background
// bits are ignored.
std::string sgr(uint8_t attr) {
    std::string s = "\x1B[0;";
    if (attr & 0x08) s += "1;";
    s += '3';
    s += ansi_colour[attr & 7];
    return s + 'm';
}

std::string today() {
    std::time_t t = std::time(nullptr);
    // SOURCE_DATE_EPOCH is the usual way to give a build a fixed time, so the same input yields
    // the same bytes. The date is taken in UTC and does not depend on the local time zone.
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) t = std::time_t(std::strtoll(epoch, nullptr, 10));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char d[16];
    std::strftime(d, sizeof d, "%Y%m%d", &tm);
    return d;
}

// Text in the code page for a SAUCE field, cut with a warning.
std::string field(std::u32string_view text, size_t size, const std::string &what, writer &w) {
    // Converted before it is measured, because the limit applies to bytes in the code page and a
    // character may become several.
    cells c;
    for (char32_t ch : text) w.convert(ch, body_attr, "the " + what, c);
    std::string out;
    for (const auto &cell : c) out += char(cell.ch);
    if (out.size() > size) {
        w.warnings.push_back("the " + what + " has " + std::to_string(out.size()) + " characters; SAUCE keeps " +
                             std::to_string(size));
        out.resize(size);
    }
    return out;
}

}  // namespace

article make_article(std::string_view utf8, const article_options &options) {
    article a;
    // Everything from here on adds its warnings to the article through this reference.
    writer w{{}, a.warnings};
    markdown::document doc = markdown::parse(utf8);
    for (int l : doc.bad_utf8_lines)
        a.warnings.push_back("line " + std::to_string(l) + ": bytes that are not UTF-8; written as ?");
    for (int l : doc.control_lines) a.warnings.push_back("line " + std::to_string(l) + ": control characters, left out");

    std::u32string first_heading;
    for (const auto &b : doc.blocks) {
        // Separates each block from the one before; the item case below takes the blank line back
        // inside a list.
        w.blank();
        switch (b.kind) {
        case block_kind::heading:
            // The first heading with text, whatever its level, becomes the SAUCE title unless the
            // options give one.
            if (first_heading.empty())
                for (const auto &s : b.spans) first_heading += s.text;
            w.heading(b);
            break;
        case block_kind::paragraph:
            w.fill(w.words(b.spans, body_attr), cells(size_t(margin), pc::cell{' ', body_attr}), margin);
            break;
        case block_kind::item: {
            // Items of one list stand together.
            if (&b != &doc.blocks.front() && (&b - 1)->kind == block_kind::item && !w.lines.empty() &&
                w.lines.back().empty())
                w.lines.pop_back();
            w.item(b);
            break;
        }
        case block_kind::code: w.code(b); break;
        case block_kind::rule: w.rule(single_rule, rule_width); break;
        }
    }

    for (const cells &l : w.lines) {
        // Blanks at the end are not written, and a line of blanks alone becomes a bare line end
        // without colour codes.
        size_t end = l.size();
        while (end > 0 && l[end - 1].ch == ' ') --end;
        if (end == 0) {
            a.bytes += "\r\n";
            continue;
        }
        // Starts with the colour of the first cell, which is often a margin blank.
        uint8_t pen = l[0].attr;
        a.bytes += sgr(pen);
        for (size_t i = 0; i < end; ++i) {
            // A blank takes the pen it finds: fewer colour changes.
            if (l[i].attr != pen && l[i].ch != ' ') {
                pen = l[i].attr;
                a.bytes += sgr(pen);
            }
            a.bytes += char(l[i].ch);
        }
        // Resets at the end of each line, so every line sets its own colour and none depends on
        // the one before.
        a.bytes += "\x1B[0m\r\n";
    }
    // Counted before the SAUCE record is added, blank lines included.
    a.lines = int(w.lines.size());

    std::string title =
        field(options.title.empty() ? first_heading : from_utf8(options.title), sauce_title_size, "title", w);
    std::string author = field(from_utf8(options.author), sauce_author_size, "author", w);
    std::string group = field(from_utf8(options.group), sauce_group_size, "group", w);
    if (title.empty()) a.warnings.push_back("no title: the text has no heading; give one with --title");
    a.bytes = with_sauce(std::move(a.bytes), title, author, group, a.lines, options.date);
    return a;
}

std::string with_sauce(std::string text, const std::string &title, const std::string &author,
                       const std::string &group, int lines, const std::string &date) {
    zm_display::sauce s;
    s.title = title;
    s.author = author;
    s.group = group;
    s.data_type = 1;  // character
    s.file_type = 1;  // ANSI
    s.width = 80;
    s.font = "IBM VGA";
    // Measured before the end-of-file character is added, so the size given to the record covers
    // the text alone.
    size_t text_size = text.size();
    // The DOS end-of-file character separates the text from the record; programs that honour it
    // stop before the binary data.
    text += '\x1A';
    return text + zm_display::sauce_record(s, text_size, lines, date.empty() ? today() : date);
}

}  // namespace zephrin_issue
