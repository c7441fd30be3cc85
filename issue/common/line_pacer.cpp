// SPDX-License-Identifier: GPL-3.0-or-later
#include "line_pacer.h"

#include <algorithm>
#include <array>

namespace zm_display {

namespace {

using namespace std::chrono_literals;

constexpr uint64_t bits_per_byte = 10;  // start bit, 8 data bits, stop bit
// The screen is changed at most this often: more than a host draws (60 a
// second), few enough wake-ups to cost nothing at the fastest line.
constexpr auto step_time = 10ms;
// Later than this behind the line (the program waited for a key, or was
// stopped), the line starts again rather than catch up in a burst.
constexpr auto give_up_behind = 100ms;
// A finished drawing still goes in pieces, so that a key taken meanwhile (a
// pager's pause) lets the next page come at the line's pace again.
constexpr size_t unpaced_piece = 64;

// When byte number `n` (counting from 1) of a stream at `speed` has arrived.
// (In 128 bits: a file of a gigabyte at 115200 bps is a day of nanoseconds,
// whose product with the speed passes 64 bits.)
line_pacer::clock::duration arrival(uint64_t n, uint32_t speed) {
    auto ns = (unsigned __int128)n * bits_per_byte * 1'000'000'000ULL / speed;
    return std::chrono::duration_cast<line_pacer::clock::duration>(std::chrono::nanoseconds(int64_t(ns)));
}

// Bytes arrived after `elapsed`.
uint64_t arrived(line_pacer::clock::duration elapsed, uint32_t speed) {
    auto ns = uint64_t(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    return uint64_t((unsigned __int128)ns * speed / (bits_per_byte * 1'000'000'000ULL));
}

}  // namespace

size_t line_pacer::feed(ansi::renderer &r, std::string_view bytes, const std::function<bool()> &go_on) {
    size_t fed = 0;
    auto step = [&](size_t n) {
        r.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        fed += n;
        return !go_on || go_on();
    };
    while (!bytes.empty() && !r.ended()) {
        uint32_t speed = m_.line_speed();
        if (speed == 0) {
            speed_ = 0;
            step(bytes.size());
            break;
        }
        uint32_t seen = m_.key_arrival_seq();  // before the look, so a key after it ends the wait
        if (m_.keys_waiting() > 0) {
            speed_ = 0;
            if (!step(std::min(unpaced_piece, bytes.size()))) break;
            continue;
        }
        auto now = clock::now();
        if (speed != speed_ || now - start_ > arrival(sent_, speed) + give_up_behind) {
            speed_ = speed;
            start_ = now;
            sent_ = 0;
        }
        uint64_t due = arrived(now - start_, speed);
        if (due > sent_) {
            size_t n = size_t(std::min<uint64_t>(due - sent_, bytes.size()));
            sent_ += n;
            if (!step(n)) break;
            continue;
        }
        auto next = std::max(start_ + arrival(sent_ + 1, speed), now + step_time);
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        m_.wait_key_arrival(seen, int(std::max<decltype(ms)>(ms, 1)));
    }
    return fed;
}

std::string_view pace_first_page(const paced_page &page, ansi::renderer &r, const ansi::line_buffer &lines,
                                 std::string_view bytes) {
    if (page.m.line_speed() == 0) return bytes;
    int rows = std::clamp(page.rows, 0, ansi::rows);
    std::array<ansi::line, ansi::rows> shown;
    auto show = [&] {
        for (int i = 0; i < rows; ++i) shown[size_t(i)] = lines.live_row(i);
        if (rows > 0) page.m.write_cells(page.top, 0, shown[0].data(), rows * pc::text_columns);
        return lines.kept() == 0 && r.row() < rows;
    };
    if (!show()) return bytes;  // the page that was there goes at once
    return bytes.substr(line_pacer(page.m).feed(r, bytes, show));
}

}  // namespace zm_display
