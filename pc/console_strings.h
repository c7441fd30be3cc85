// The PC's console output before the ANSI renderer (console_pty.h).
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace pc
