// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "terminal/screen_writer.h"

namespace pc::text {

namespace {

// Code page 437's drawing characters. A run of them carries no text.
struct char_range {
    uint8_t first, last;
};
constexpr char_range decoration_ranges[] = {
    {0xB0, 0xB2},  // light, medium and dark shade
    {0xB3, 0xDA},  // single and double frame lines, corners, crossings
    {0xDB, 0xDF},  // full, lower, left, right and upper block
};

bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

// Glyphs that mark or adorn (bullets, card suits, smileys, notes, dots, the
// small square) but say nothing; the arrows are kept, since they name keys.
bool is_ornament(uint8_t ch) {
    if (ch >= 0x01 && ch <= 0x1F) return ch != 0x12 && (ch < 0x18 || ch > 0x1B) && ch != 0x1D;
    return ch == 0x7F || ch == 0xF9 || ch == 0xFA || ch == 0xFE;
}

constexpr int max_bells = 8;

// UTF-8 decoded, or nothing where the bytes are not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t b = uint8_t(s[i]);
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + size_t(len) > s.size()) return std::nullopt;
        char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < len; ++k) {
            uint8_t t = uint8_t(s[i + size_t(k)]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (t & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
        out += c;
        i += size_t(len);
    }
    return out;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFEFF; }

// The rows that are unchanged when the screen scrolled up by `shift`.
int matches(const std::array<std::string, text_rows> &now, const std::array<std::string, text_rows> &before,
            int shift) {
    int n = 0;
    for (int r = 0; r + shift < text_rows; ++r)
        if (!now[size_t(r)].empty() && now[size_t(r)] == before[size_t(r + shift)]) ++n;
    return n;
}

// A bar of which at least half stayed in place: what changed in it, the
// parts two blanks apart. Otherwise the whole row.
std::string changed_part(const std::vector<field> &now, const std::vector<field> &before, const std::string &whole) {
    std::string out;
    size_t kept = 0;
    for (const field &f : now) {
        if (std::find(before.begin(), before.end(), f) != before.end()) {
            ++kept;
            continue;
        }
        if (!out.empty()) out += "  ";
        out += f.text;
    }
    return out.empty() || kept == 0 || kept * 2 < now.size() ? whole : out;
}

}  // namespace

bool is_decoration(uint8_t ch) {
    for (const auto &r : decoration_ranges)
        if (ch >= r.first && ch <= r.last) return true;
    return false;
}

std::string row_text(const cell (&row)[text_columns]) {
    // The row's words (runs of characters) and the blanks before each; a
    // frame line between two words keeps them apart.
    struct word {
        int gap;  // blanks before it
        std::string chars;  // code page 437
    };
    std::vector<word> words;
    int blanks = 0;
    for (int c = 0; c < text_columns; ++c) {
        uint8_t ch = row[c].ch;
        if (is_blank(ch)) {
            ++blanks;
        } else if (is_decoration(ch)) {
            blanks = std::max(blanks, 1);
        } else {
            if (blanks > 0 || words.empty()) words.push_back({blanks, {}});
            blanks = 0;
            words.back().chars += char(ch);
        }
    }
    // A bullet, an ornament or a leader of dots standing alone carries no
    // word: it is left out, its place a gap.
    std::vector<word> kept;
    int carried = 0;
    for (auto &w : words) {
        bool leader = w.chars.size() >= 3 && w.chars.find_first_not_of('.') == std::string::npos;  // "A .... B"
        if (leader || std::all_of(w.chars.begin(), w.chars.end(), [](char ch) { return is_ornament(uint8_t(ch)); })) {
            carried += w.gap + int(w.chars.size());
            continue;
        }
        w.gap += carried;
        carried = 0;
        kept.push_back(std::move(w));
    }
    // A word spelled out letter by letter ("M  O  N  T  H  L  Y", "t h e")
    // is said as the word: three letters or more, evenly spaced.
    auto letter = [](const word &w) { return w.chars.size() == 1 && std::isalpha(uint8_t(w.chars[0])); };
    std::vector<word> joined;
    for (size_t i = 0; i < kept.size();) {
        size_t j = i + 1;
        if (letter(kept[i]))
            while (j < kept.size() && letter(kept[j]) && kept[j].gap <= 3 && kept[j].gap == kept[i + 1].gap) ++j;
        if (j - i >= 3) {
            word w{kept[i].gap, {}};
            for (size_t k = i; k < j; ++k) w.chars += kept[k].chars;
            joined.push_back(std::move(w));
        } else {
            joined.insert(joined.end(), kept.begin() + long(i), kept.begin() + long(j));
        }
        i = j;
    }
    // Blanks before the first word and after the last are layout, and a wide
    // gap is as good as two: a braille display has no cells to spare.
    std::string out;
    for (const auto &w : joined) {
        if (!out.empty()) out.append(size_t(std::min(w.gap, 2)), ' ');
        for (char ch : w.chars) term::append_glyph(out, cp437_to_unicode(uint8_t(ch)));
    }
    return out;
}

std::vector<field> row_fields(const cell (&row)[text_columns]) {
    std::vector<field> out;
    int c = 0;
    while (c < text_columns) {
        while (c < text_columns && (is_blank(row[c].ch) || is_decoration(row[c].ch))) ++c;
        if (c == text_columns) break;
        field f{c, {}};
        while (c < text_columns && !is_decoration(row[c].ch)) {
            if (is_blank(row[c].ch)) {
                if (c + 1 >= text_columns || is_blank(row[c + 1].ch)) break;
                f.text += ' ';
            } else {
                term::append_glyph(f.text, cp437_to_unicode(row[c].ch));
            }
            ++c;
        }
        while (f.text.back() == ' ') f.text.pop_back();
        out.push_back(std::move(f));
    }
    return out;
}

std::string picture_line(std::string_view file_bytes, std::string_view fallback) {
    std::string_view first = file_bytes.substr(0, file_bytes.find('\n'));
    std::u32string chars;
    if (auto decoded = decode_utf8(first)) {
        chars = *decoded;
    } else {
        for (char b : first) chars += cp437_to_unicode(uint8_t(b));
        for (size_t i = 0; i < first.size(); ++i)
            if (uint8_t(first[i]) < 0x20 || first[i] == 0x7F) chars[i] = U'\0';  // controls, not their glyphs
    }
    std::string out;
    for (char32_t c : chars) {
        if (c == U'\t') c = U' ';
        if (is_control(c)) continue;
        if (c == U' ' && (out.empty() || out.back() == ' ')) continue;
        term::append_glyph(out, c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out.empty() ? std::string(fallback) : out;
}

std::string transcript::settle(const snapshot &s) {
    std::string out;
    if (s.mode == mode_graphics_256) {
        if (!in_picture_) {
            if (open_row_ >= 0) out += '\n';
            out += picture_ + "\n";
            open_row_ = -1;
            in_picture_ = true;
            heard_ = {};  // the text screen after it is new
        }
    } else {
        in_picture_ = false;
        std::array<std::string, text_rows> now;
        for (int r = 0; r < text_rows; ++r) now[size_t(r)] = row_text(s.text[r]);
        std::array<std::vector<field>, 2> bars{row_fields(s.text[0]), row_fields(s.text[text_rows - 1])};

        // Which rows are new. A scroll that the PC reports moved rows [top,
        // bottom] up by `shift`: what it brought in is new, even where it reads
        // as what stood there before (the same warning again, two equal lines
        // of an article). Without one, a scroll is recognised by the rows that
        // moved, and the rows below the last of them came in.
        int shift = 0, top = 0, bottom = text_rows - 1;
        bool reported = false;
        if (uint32_t scrolled = s.scrolled_lines - scrolled_seen_; scrolls_known_ && scrolled > 0) {
            top = s.scroll_top;
            bottom = s.scroll_bottom;
            shift = int(std::min<uint32_t>(scrolled, uint32_t(bottom - top + 1)));
            reported = true;
        } else if (now != heard_) {
            for (int k = 1, best = matches(now, heard_, 0); k < text_rows; ++k)
                if (int m = matches(now, heard_, k); m > best) best = m, shift = k;
            if (shift > 0) {
                int last_moved = 0;
                for (int r = 0; r + shift < text_rows; ++r)
                    if (!now[size_t(r)].empty() && now[size_t(r)] == heard_[size_t(r + shift)]) last_moved = r;
                bottom = std::min(last_moved + shift, text_rows - 1);
            }
        }
        scrolls_known_ = true;
        scrolled_seen_ = s.scrolled_lines;
        std::vector<int> said;
        for (int r = 0; r < text_rows; ++r) {
            const std::string &t = now[size_t(r)];
            if (t.empty()) continue;
            if (shift == 0 || r < top || r > bottom) {
                if (t == heard_[size_t(r)]) continue;
            } else if (r + shift <= bottom) {  // moved up
                if (t == heard_[size_t(r + shift)] || (!reported && t == heard_[size_t(r)])) continue;
            }
            said.push_back(r);
        }
        // A whole screen heard before (a menu returned to) is said by its
        // first line and, below, its prompt; say_again() says it all.
        if (auto known = std::find(screens_.begin(), screens_.end(), now);
            shift == 0 && said.size() > 2 && known != screens_.end()) {
            std::rotate(screens_.begin(), known, known + 1);  // the latest first
            if (!full_)
                said.assign(1, int(std::find_if(now.begin(), now.end(), [](const std::string &t) { return !t.empty(); }) -
                                   now.begin()));
        }

        int cursor = s.shape.hidden() ? -1 : s.cursor_row;
        // After any change the reader hears where the typing goes now, even
        // where that row itself stayed (a question taken away, a line said
        // above the prompt), unless the prompt is still the open line.
        bool prompt_open = cursor == open_row_ && said.empty();
        if (cursor >= 0 && !prompt_open && now != heard_ && !now[size_t(cursor)].empty() &&
            std::find(said.begin(), said.end(), cursor) == said.end())
            said.push_back(cursor);
        if (said.size() == 1 && said[0] == open_row_ && open_row_ == cursor && shift == 0 &&
            now[size_t(cursor)].starts_with(heard_[size_t(cursor)])) {
            // Typed at the prompt: only what was added.
            out += now[size_t(cursor)].substr(heard_[size_t(cursor)].size());
        } else if (!said.empty()) {
            if (open_row_ >= 0) {
                // What was typed there before the typing went on elsewhere
                // (typed ahead). Where it still goes there, the row comes
                // again whole, last.
                auto it = std::find(said.begin(), said.end(), open_row_);
                const std::string &row = now[size_t(open_row_)];
                if (it != said.end() && open_row_ != cursor && shift == 0 && row != heard_[size_t(open_row_)] &&
                    row.starts_with(heard_[size_t(open_row_)])) {
                    out += row.substr(heard_[size_t(open_row_)].size());
                    said.erase(it);
                }
                out += '\n';
            }
            open_row_ = -1;
            bool cursor_said = false;
            for (int r : said) {
                if (r == cursor) {
                    cursor_said = true;
                    continue;
                }
                bool bar = s.shape.hidden() && (r == 0 || r == text_rows - 1);
                size_t b = r == 0 ? 0 : 1;
                out += (bar ? changed_part(bars[b], heard_bars_[b], now[size_t(r)]) : now[size_t(r)]) + "\n";
            }
            if (cursor_said) {
                out += now[size_t(cursor)];
                open_row_ = cursor;
            }
        }
        // Kept: screens of which much was said at once (a menu, a page), not
        // each step of the typing at a prompt.
        if (said.size() > 2 && std::find(screens_.begin(), screens_.end(), now) == screens_.end()) {
            screens_.insert(screens_.begin(), now);
            if (screens_.size() > screens_kept) screens_.pop_back();
        }
        heard_ = now;
        heard_bars_ = std::move(bars);
    }
    if (bells_known_) out.append(size_t(std::min<uint32_t>(s.bell_seq - bells_seen_, max_bells)), '\a');
    bells_known_ = true;
    bells_seen_ = s.bell_seq;
    return out;
}

std::string transcript::say_again(const snapshot &s) {
    heard_ = {};
    heard_bars_ = {};
    in_picture_ = false;
    full_ = true;
    std::string out = settle(s);
    full_ = false;
    return out;
}

std::string transcript::finish() {
    std::string out = open_row_ >= 0 ? "\n" : "";
    open_row_ = -1;
    return out;
}

}  // namespace pc::text
