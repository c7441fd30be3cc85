// SPDX-License-Identifier: GPL-3.0-or-later
#include "cp437_text.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <memory>

#include "pc.h"

namespace zephrin_issue {

namespace {

// Bytes below 0x20 that the viewers act on rather than draw as their glyph.
bool acts(uint8_t b) { return b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A || b == 0x1B; }

// The code page itself: printable ASCII, the upper half, and the glyphs of
// the control codes that are drawn.
uint8_t in_code_page(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return uint8_t(c);
    if (uint8_t b = pc::unicode_to_cp437(c)) return b;
    static const auto low = [] {
        std::array<char32_t, 0x20> t{};
        for (int b = 1; b < 0x20; ++b)
            if (!acts(uint8_t(b))) t[size_t(b)] = pc::cp437_to_unicode(uint8_t(b));
        return t;
    }();
    for (size_t b = 1; b < low.size(); ++b)
        if (low[b] == c) return uint8_t(b);
    if (c == pc::cp437_to_unicode(0x7F)) return 0x7F;
    return 0;
}

// Where the code page has a glyph that stands for the character better
// than the Latin letters would.
struct near_glyph {
    char32_t c;
    uint8_t b;
};
constexpr near_glyph near_glyphs[] = {
    {U'\u2022', 0xF9},  // bullet: the bullet operator (the code page's own bullet is BEL)
    {U'\u25CF', 0xF9},  // black circle
    {U'\u2192', 0x10},  // rightwards arrow: the pointer (the code page's arrow is Ctrl-Z)
    {U'\u2190', 0x11},  // leftwards arrow (the code page's is ESC)
    {U'\u2023', 0x10},  // triangular bullet
};

icu::Transliterator *to_latin() {
    static std::unique_ptr<icu::Transliterator> t = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return t.get();
}

// Every character of `s` in the code page, or empty.
std::string all_in_code_page(const icu::UnicodeString &s) {
    std::string out;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        uint8_t b = in_code_page(char32_t(c));
        if (!b) return {};
        out += char(b);
    }
    return out;
}

}  // namespace

std::string nearest_cp437(char32_t c) {
    if (uint8_t b = in_code_page(c)) return std::string(1, char(b));
    for (const auto &g : near_glyphs)
        if (g.c == c) return std::string(1, char(g.b));
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return {};
    icu::UnicodeString s{UChar32(c)};
    // Compatibility forms first (ligatures, full-width letters, superscripts):
    // what they decompose to may be in the code page as it is.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString n = nfkc->normalize(s, status);
        if (U_SUCCESS(status) && n != s) {
            std::string out = all_in_code_page(n);
            if (!out.empty()) return out;
            s = n;
        }
    }
    if (icu::Transliterator *t = to_latin()) {
        icu::UnicodeString latin = s;
        t->transliterate(latin);
        if (latin != s) return all_in_code_page(latin);
    }
    return {};
}

std::u32string from_utf8(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    std::u32string out;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        out += char32_t(c);
    }
    return out;
}

std::string character_name(char32_t c) {
    char name[128] = "";
    UErrorCode status = U_ZERO_ERROR;
    u_charName(UChar32(c), U_EXTENDED_CHAR_NAME, name, sizeof name, &status);
    char out[160];
    std::snprintf(out, sizeof out, "U+%04X %s", unsigned(c), U_SUCCESS(status) ? name : "");
    return out;
}

}  // namespace zephrin_issue
