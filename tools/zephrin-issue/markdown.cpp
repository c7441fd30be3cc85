// SPDX-License-Identifier: GPL-3.0-or-later
#include "markdown.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace zephrin_issue::markdown {

namespace {

// Joins the lines of a paragraph; the inline parser makes it a blank and
// counts the line. Control characters never reach it (decode drops them).
constexpr char32_t soft_break = 0x01;
constexpr char32_t replacement = 0xFFFD;
constexpr int max_heading_level = 6;
// The deepest nesting level an item can get; parse() caps deeper indents here.
constexpr int max_depth = 3;

// One input line as decode() leaves it: no line end, tabs already turned into blanks, control
// characters gone. The number counts from 1 and goes on into the blocks and spans.
struct source_line {
    std::u32string text;
    int number;
};

// Splits the bytes into lines of code points in one pass. A line is noted in doc once, however
// many bad bytes or control characters it holds, because the two flags are only looked at when the
// line ends.
std::vector<source_line> decode(std::string_view utf8, document &doc) {
    std::vector<source_line> lines;
    source_line current{U"", 1};
    bool bad = false, control = false;
    auto end_line = [&] {
        // A CR is let through below so that a CR LF pair can be recognised here; only one at the
        // very end of the line is dropped.
        if (!current.text.empty() && current.text.back() == U'\r') current.text.pop_back();
        if (bad) doc.bad_utf8_lines.push_back(current.number);
        if (control) doc.control_lines.push_back(current.number);
        bad = control = false;
        int next = current.number + 1;
        lines.push_back(std::move(current));
        current = {U"", next};
    };
    const auto *s = reinterpret_cast<const uint8_t *>(utf8.data());
    // U8_NEXT works with 32-bit offsets, so the length has to fit an int32_t.
    int32_t length = int32_t(std::min<size_t>(utf8.size(), INT32_MAX)), i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            bad = true;
            c = replacement;
        }
        if (c == U'\n') {
            end_line();
        } else if (c == U'\t') {
            // Fills up to the next multiple of four: after "ab" (size 2) it adds two blanks, after
            // "abcd" (size 4) a full four. The functions below therefore only have to look for
            // blanks.
            current.text.append(4 - current.text.size() % 4, U' ');
        } else if ((c < 0x20 && c != U'\r') || (c >= 0x7F && c < 0xA0)) {
            control = true;
        } else {
            current.text += char32_t(c);
        }
    }
    // The last line may lack its LF. The flags are tested too, since a line of nothing but control
    // characters has empty text but must still be noted. Input ending in LF gets no extra line.
    if (!current.text.empty() || bad || control) end_line();
    return lines;
}

bool is_blank(std::u32string_view s) { return s.find_first_not_of(U' ') == std::u32string_view::npos; }

// For a line of blanks alone this is its whole length, so the result never passes the end and can
// go straight to substr.
size_t indent_of(std::u32string_view s) {
    size_t n = s.find_first_not_of(U' ');
    return n == std::u32string_view::npos ? s.size() : n;
}

// The result is a view into the argument's text, which must outlive it.
std::u32string_view trim(std::u32string_view s) {
    size_t a = s.find_first_not_of(U' ');
    if (a == std::u32string_view::npos) return {};
    size_t b = s.find_last_not_of(U' ');
    return s.substr(a, b - a + 1);
}

// "***", "---", "___", with blanks between or not.
bool is_rule(std::u32string_view s) {
    s = trim(s);
    if (s.empty() || (s[0] != U'-' && s[0] != U'*' && s[0] != U'_')) return false;
    int n = 0;
    for (char32_t c : s) {
        if (c == s[0])
            ++n;
        else if (c != U' ')
            return false;
    }
    return n >= 3;
}

// An underline of a heading: "===" (1) or "---" (2), else 0.
int underline_level(std::u32string_view s) {
    // One character is enough, so a lone "-" counts as an underline; parse() asks only while a
    // paragraph is open. Blanks inside, as in "- - -", make it 0.
    s = trim(s);
    if (s.empty()) return 0;
    if (s.find_first_not_of(U'=') == std::u32string_view::npos) return 1;
    if (s.find_first_not_of(U'-') == std::u32string_view::npos) return 2;
    return 0;
}

// "# Title #" to level and text.
bool atx_heading(std::u32string_view s, int &level, std::u32string_view &text) {
    s = s.substr(std::min(indent_of(s), s.size()));
    size_t n = s.find_first_not_of(U'#');
    // No "#" at all, or more than six: "####### x" gives 7 and stays ordinary text.
    if (n == 0 || n > size_t(max_heading_level)) return false;
    if (n != std::u32string_view::npos && s[n] != U' ') return false;
    level = int(n == std::u32string_view::npos ? s.size() : n);
    text = trim(n == std::u32string_view::npos ? std::u32string_view() : s.substr(n));
    // Drops a closing run of "#" only when a blank stands before it. In "Title ##" the last other
    // character is the blank at 5, so "Title" remains; in "C#" it is the "C", so the text is kept
    // whole.
    size_t closing = text.find_last_not_of(U'#');
    if (closing != std::u32string_view::npos && closing + 1 < text.size() && text[closing] == U' ')
        text = trim(text.substr(0, closing));
    else if (closing == std::u32string_view::npos)
        text = {};
    return true;
}

// "- item", "* item", "+ item", "12. item", "3) item".
bool list_marker(std::u32string_view s, size_t &indent, std::u32string &marker, std::u32string_view &rest) {
    indent = indent_of(s);
    std::u32string_view t = s.substr(std::min(indent, s.size()));
    size_t after = 0;
    if (!t.empty() && (t[0] == U'-' || t[0] == U'*' || t[0] == U'+')) {
        marker.clear();
        after = 1;
    } else {
        size_t digits = 0;
        while (digits < t.size() && digits < 9 && t[digits] >= U'0' && t[digits] <= U'9') ++digits;
        // At most nine digits are read, so with ten the character looked at here is a digit and
        // the line is no item.
        if (digits == 0 || digits >= t.size() || (t[digits] != U'.' && t[digits] != U')')) return false;
        // Both forms end up with a full stop: "3)" is stored as "3.".
        marker = std::u32string(t.substr(0, digits)) + U'.';
        after = digits + 1;
    }
    // The marker needs a blank or the line's end after it: "-x" and "3.5" are no items, while a
    // bare "-" is an item with empty text.
    if (after < t.size() && t[after] != U' ') return false;
    rest = trim(t.substr(std::min(after, t.size())));
    return true;
}

bool is_fence(std::u32string_view s) {
    s = trim(s);
    return s.starts_with(U"```") || s.starts_with(U"~~~");
}

}  // namespace

std::vector<span> parse_inline(std::u32string_view text, int line) {
    std::vector<span> out;
    // Extends the last span while the style stays the same, so neighbouring pieces merge; a new
    // span takes the value of line at that moment.
    auto add = [&](char32_t c, style how) {
        if (out.empty() || out.back().how != how) out.push_back({U"", how, line});
        out.back().text += c;
    };
    // Emphasis closes at the same run of the same character; an unmatched
    // one is a plain character. Strong wins over emphasis inside it.
    struct frame {
        char32_t ch;
        size_t run;
    };
    // The runs open at this point, innermost last. The style is worked out from the whole stack,
    // so closing an inner run brings back the outer style: "*a **b** c*" gives emphasis, strong,
    // emphasis.
    std::vector<frame> open;
    auto current = [&] {
        style s = style::plain;
        for (const frame &f : open) s = f.run >= 2 ? style::strong : (s == style::strong ? s : style::emphasis);
        return s;
    };
    // Looks ahead for a run that could close one of this length before it is opened, so that a
    // lone "*" does not style the rest of the paragraph. Runs are compared whole: a "**" never
    // closes a "*".
    auto closes_later = [&](size_t from, char32_t ch, size_t run) {
        for (size_t j = from; j < text.size(); ++j) {
            if (text[j] == U'`') {  // a code span hides what is inside it
                size_t e = text.find(U'`', j + 1);
                if (e == std::u32string_view::npos) return false;
                j = e;
                continue;
            }
            if (text[j] != ch) continue;
            size_t k = j;
            while (k < text.size() && text[k] == ch) ++k;
            if (k - j == run && j > 0 && text[j - 1] != U' ') return true;
            j = k - 1;
        }
        return false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == soft_break) {
            // Counted before the blank is added, so a span that begins with this blank gets the
            // new line's number.
            ++line;
            add(U' ', current());
        } else if (c == U'\\' && i + 1 < text.size() && text[i + 1] != soft_break && text[i + 1] != U' ') {
            // Takes the next character along with the backslash, so an escaped "*" or "[" never
            // reaches the branches below.
            add(text[++i], current());
        } else if (c == U'`') {
            size_t e = text.find(U'`', i + 1);
            if (e == std::u32string_view::npos) {
                add(c, current());
                continue;
            }
            // The inside is copied without looking for emphasis, escapes or links: `a*b` keeps its
            // star.
            for (size_t j = i + 1; j < e; ++j) {
                if (text[j] == soft_break) ++line;
                add(text[j] == soft_break ? U' ' : text[j], style::code);
            }
            i = e;
        } else if (c == U'*' || c == U'_') {
            size_t k = i;
            while (k < text.size() && text[k] == c) ++k;
            // Cut to three so that the comparison with k - i below fails for longer runs: "****"
            // gives 3 against 4, opens nothing and is added as plain characters.
            size_t run = std::min<size_t>(k - i, 3);
            // Closing is tried before opening, or the second "*" of "*a*" could be taken for a new
            // start. Only the innermost open run can close.
            if (!open.empty() && open.back().ch == c && open.back().run == k - i && i > 0 && text[i - 1] != U' ') {
                open.pop_back();
                i = k - 1;
                continue;
            }
            // An underscore right after a character other than a blank or a line join opens
            // nothing, so names like file_name keep theirs. The star has no such limit.
            bool word_inside = c == U'_' && i > 0 && text[i - 1] != U' ' && text[i - 1] != soft_break;
            if (!word_inside && k < text.size() && text[k] != U' ' && text[k] != soft_break && run == k - i &&
                closes_later(k, c, run)) {
                open.push_back({c, run});
                i = k - 1;
                continue;
            }
            for (size_t j = i; j < k; ++j) add(c, current());
            i = k - 1;
        } else if (c == U'[') {
            // [text](address): the text, then the address in brackets.
            size_t close = text.find(U']', i + 1);
            // Without "(" directly after the "]" this is no link; the "[" is then added as it is
            // and the scan goes on behind it.
            if (close != std::u32string_view::npos && close + 1 < text.size() && text[close + 1] == U'(') {
                size_t end = text.find(U')', close + 2);
                if (end != std::u32string_view::npos) {
                    // The link's text is parsed on its own, so emphasis and code work inside it.
                    // Its plain parts take the style around the link, which the inner call does
                    // not know.
                    std::vector<span> inner = parse_inline(text.substr(i + 1, close - i - 1), line);
                    style base = current();
                    for (span &s : inner) {
                        for (char32_t ch : s.text) add(ch, s.how == style::plain ? base : s.how);
                        line = s.line;
                    }
                    for (char32_t ch : text.substr(i + 1, close - i - 1))
                        if (ch == soft_break) ++line;
                    add(U' ', base);
                    add(U'<', base);
                    // Blanks and line joins in the address are dropped, so one broken over two
                    // lines comes out in one piece: "[text](place)" is written as "text <place>".
                    for (char32_t ch : text.substr(close + 2, end - close - 2))
                        if (ch != soft_break && ch != U' ') add(ch, base);
                    add(U'>', base);
                    i = end;
                    continue;
                }
            }
            add(c, current());
        } else {
            add(c, current());
        }
    }
    return out;
}

document parse(std::string_view utf8) {
    document doc;
    std::vector<source_line> lines = decode(utf8, doc);

    // Points into doc.blocks, where a push_back may move the blocks. So each branch that adds one
    // calls close() first or runs only when no block is open.
    block *open_block = nullptr;  // a paragraph or item that takes more lines
    std::u32string text;          // its text so far
    // The inline parser runs only now, on all collected lines together, so that emphasis or a link
    // can begin on one line and end on another.
    auto close = [&] {
        if (open_block) {
            // A hard break: two blanks or a backslash at a line's end.
            open_block->spans = parse_inline(text, open_block->line);
            open_block = nullptr;
        }
        text.clear();
    };
    auto append_line = [&](std::u32string_view s) {
        // Has to be tested before trim(), which takes the two blanks away.
        bool hard = s.ends_with(U"  ") || s.ends_with(U"\\");
        std::u32string_view t = trim(s);
        if (t.ends_with(U"\\")) t.remove_suffix(1);
        // No join for the first piece, nor after a hard break, which already separates the lines.
        if (!text.empty()) text += text.back() == U'\n' ? std::u32string() : std::u32string(1, soft_break);
        text += t;
        if (hard) text += U'\n';
    };

    // The order of the tests decides what an ambiguous line is. The branches for code blocks move
    // n on themselves.
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::u32string &l = lines[n].text;
        int number = lines[n].number;
        int level;
        std::u32string_view heading_text, rest;
        std::u32string marker;
        size_t indent;
        if (is_blank(l)) {
            close();
        } else if (is_fence(l)) {
            close();
            size_t fence_indent = indent_of(l);
            block b{block_kind::code};
            b.line = number;
            // Stops on the closing fence, which the outer loop's ++n then steps over. Without a
            // closing fence the rest of the input is code.
            for (++n; n < lines.size() && !is_fence(lines[n].text); ++n) {
                const std::u32string &c = lines[n].text;
                // Takes off no more than the fence's own indent: with a fence at 2, a line at 4
                // keeps two blanks.
                b.lines.push_back(c.substr(std::min(fence_indent, indent_of(c))));
            }
            doc.blocks.push_back(std::move(b));
        } else if (!open_block && indent_of(l) >= 4) {
            // Only reached with no open block: after a paragraph or an item, a deeply indented
            // line continues it or is a nested item.
            block b{block_kind::code};
            b.line = number;
            for (; n < lines.size() && (indent_of(lines[n].text) >= 4 || is_blank(lines[n].text)); ++n)
                b.lines.push_back(lines[n].text.substr(std::min<size_t>(4, lines[n].text.size())));
            // The loop stopped on the first line that is not part of the block; stepping back lets
            // the outer ++n land on it again.
            --n;
            while (!b.lines.empty() && is_blank(b.lines.back())) b.lines.pop_back();
            doc.blocks.push_back(std::move(b));
        } else if (atx_heading(l, level, heading_text)) {
            close();
            block b{block_kind::heading, level};
            b.line = number;
            b.spans = parse_inline(heading_text, number);
            doc.blocks.push_back(std::move(b));
        } else if (open_block && open_block->kind == block_kind::paragraph && (level = underline_level(l)) != 0) {
            // The open paragraph, all its lines included, turns into the heading in place; the
            // underline itself is not added to the text.
            open_block->kind = block_kind::heading;
            open_block->level = level;
            close();
        } else if (is_rule(l)) {
            // Tested after the underline, so "---" below a paragraph makes a heading, and before
            // the list marker, so "* * *" is a rule and not an item.
            close();
            block b{block_kind::rule};
            b.line = number;
            doc.blocks.push_back(std::move(b));
        } else if (list_marker(l, indent, marker, rest)) {
            close();
            // The depth by the blanks before the marker, two or more per level.
            block b{block_kind::item, int(std::min<size_t>(indent / 2, max_depth))};
            b.marker = marker;
            b.line = number;
            doc.blocks.push_back(std::move(b));
            // Taken only after the push_back, since the block has moved into the vector.
            open_block = &doc.blocks.back();
            append_line(rest);
        } else if (open_block) {
            append_line(l);  // a paragraph's or an item's next line
        } else {
            block b{block_kind::paragraph};
            b.line = number;
            doc.blocks.push_back(std::move(b));
            open_block = &doc.blocks.back();
            append_line(l);
        }
    }
    // A paragraph or item that runs to the end of the input has no spans until this call.
    close();
    return doc;
}

}  // namespace zephrin_issue::markdown
