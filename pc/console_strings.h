// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's console output before the ANSI renderer (console_pty.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc.h"

namespace pc {

// Terminal strings that ANSI.SYS never knew (OSC: a title, the clipboard;
// DCS, APC, PM, SOS) are taken out whole, so a Linux program's title does not
// land on the screen as text; everything else goes on to the renderer.
class string_filter {
public:
    template <class Out>
    void feed(const uint8_t *data, size_t size, Out &&out) {
        static constexpr uint8_t esc = 0x1B, bel = 0x07;
        size_t run = 0;  // start of the bytes passed through as they are
        auto pass = [&](size_t end) {
            if (end > run) out(data + run, end - run);
        };
        for (size_t i = 0; i < size; ++i) {
            uint8_t b = data[i];
            switch (mode_) {
            case mode::ground:
                if (b == esc) {
                    pass(i);
                    mode_ = mode::escape;
                }
                continue;
            case mode::escape:
                if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
                    mode_ = mode::string;
                } else {
                    out(&esc_byte, 1);  // not a string: the ESC goes on with what follows
                    mode_ = mode::ground;
                    run = i;
                    if (b == esc) {
                        mode_ = mode::escape;
                        run = i + 1;
                    }
                    continue;
                }
                break;
            case mode::string:
                if (b == bel) mode_ = mode::ground;
                else if (b == esc) mode_ = mode::string_escape;
                break;
            case mode::string_escape:
                mode_ = b == '\\' ? mode::ground : b == esc ? mode::string_escape : mode::string;
                break;
            }
            run = i + 1;
        }
        if (mode_ == mode::ground) pass(size);
    }

private:
    enum class mode { ground, escape, string, string_escape };
    static constexpr uint8_t esc_byte = 0x1B;
    mode mode_ = mode::ground;
};

// Text in code page 437 or in UTF-8: a well-formed UTF-8 sequence for a
// character that code page 437 has becomes that character's code; every other
// byte is the code page 437 byte it is. A sequence cut at the end of a piece
// waits for the next piece (or `finish`).
class text_decoder {
public:
    // `out(bytes, count)` for bytes that stand as they are, `glyph(code)` for
    // a decoded character.
    template <class Out, class Glyph>
    void feed(const uint8_t *data, size_t size, Out &&out, Glyph &&glyph) {
        if (!held_.empty()) {
            held_.append(reinterpret_cast<const char *>(data), size);
            std::string joined;
            joined.swap(held_);
            decode(reinterpret_cast<const uint8_t *>(joined.data()), joined.size(), out, glyph);
            return;
        }
        decode(data, size, out, glyph);
    }
    // A cut sequence left at the end stands as its bytes.
    template <class Out>
    void finish(Out &&out) {
        if (held_.empty()) return;
        std::string rest;
        rest.swap(held_);
        out(reinterpret_cast<const uint8_t *>(rest.data()), rest.size());
    }

    // The length of the well-formed sequence at `p` (2 to 4, `c` its
    // character), 0 when it is none, -1 when the bytes end inside one.
    static int sequence(const uint8_t *p, size_t avail, char32_t &c) {
        uint8_t b = p[0];
        int length;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return 0;
        }
        for (int k = 1; k < length; ++k) {
            if (size_t(k) >= avail) return -1;
            uint8_t lo = 0x80, hi = 0xBF;  // no overlong forms, no surrogates, nothing past U+10FFFF
            if (k == 1) {
                if (b == 0xE0) lo = 0xA0;
                else if (b == 0xED) hi = 0x9F;
                else if (b == 0xF0) lo = 0x90;
                else if (b == 0xF4) hi = 0x8F;
            }
            if (p[k] < lo || p[k] > hi) return 0;
            c = c << 6 | (p[k] & 0x3F);
        }
        return length;
    }

    // Code page 437's code for `c`, glyphs of the control codes included; 0
    // for none.
    static uint8_t code_for(char32_t c) {
        if (uint8_t code = unicode_to_cp437(c)) return code;
        for (int i = 1; i < 0x80; ++i)
            if ((i < 0x20 || i == 0x7F) && cp437_to_unicode(uint8_t(i)) == c) return uint8_t(i);
        return 0;
    }

private:
    template <class Out, class Glyph>
    void decode(const uint8_t *p, size_t n, Out &out, Glyph &glyph) {
        size_t run = 0;
        for (size_t i = 0; i < n;) {
            if (p[i] < 0x80) {
                ++i;
                continue;
            }
            char32_t c = 0;
            int length = sequence(p + i, n - i, c);
            if (length < 0) {
                if (i > run) out(p + run, i - run);
                held_.assign(reinterpret_cast<const char *>(p + i), n - i);
                return;
            }
            uint8_t code = length > 0 ? code_for(c) : 0;
            if (code == 0) {
                ++i;
                continue;
            }
            if (i > run) out(p + run, i - run);
            glyph(code);
            i += size_t(length);
            run = i;
        }
        if (n > run) out(p + run, n - run);
    }

    std::string held_;
};

}  // namespace pc
