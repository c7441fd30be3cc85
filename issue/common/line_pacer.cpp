#include "line_pacer.h"

#include <algorithm>

namespace zm_display {

namespace {

using namespace std::chrono_literals;

constexpr uint64_t bits_per_byte = 10;  // start bit, 8 data bits, stop bit
// The screen is changed at most this often: more than a host draws (60 a
// second), few enough wake-ups to cost nothing at the fastest line.
constexpr auto step = 10ms;
// Later than this behind the line (the program waited for a key, or was
// stopped), the line starts again rather than catch up in a burst.
constexpr auto give_up_behind = 100ms;
// A finished drawing still goes in pieces, so that a key taken meanwhile (a
// pager's pause) lets the next page come at the line's pace again.
constexpr size_t unpaced_piece = 64;

// When byte number `n` (counting from 1) of a stream at `speed` has arrived.
line_pacer::clock::duration arrival(uint64_t n, uint32_t speed) {
    return std::chrono::duration_cast<line_pacer::clock::duration>(
        std::chrono::nanoseconds(n * bits_per_byte * 1'000'000'000ULL / speed));
}

// Bytes arrived after `elapsed`.
uint64_t arrived(line_pacer::clock::duration elapsed, uint32_t speed) {
    auto ns = uint64_t(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
    // ns * speed stays far below 2^64 for any stream shorter than years.
    return ns * speed / (bits_per_byte * 1'000'000'000ULL);
}

}  // namespace

void line_pacer::feed(ansi::renderer &r, std::string_view bytes) {
    while (!bytes.empty() && !r.ended()) {
        uint32_t speed = m_.line_speed();
        if (speed == 0) {
            speed_ = 0;
            r.feed(bytes);
            return;
        }
        uint32_t seen = m_.key_arrival_seq();  // before the look, so a key after it ends the wait
        if (m_.keys_waiting() > 0) {
            size_t n = std::min(unpaced_piece, bytes.size());
            r.feed(bytes.substr(0, n));
            bytes.remove_prefix(n);
            speed_ = 0;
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
            r.feed(bytes.substr(0, n));
            bytes.remove_prefix(n);
            sent_ += n;
            continue;
        }
        auto next = std::max(start_ + arrival(sent_ + 1, speed), now + step);
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        m_.wait_key_arrival(seen, int(std::max<decltype(ms)>(ms, 1)));
    }
}

}  // namespace zm_display
