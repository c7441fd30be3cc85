// SPDX-License-Identifier: GPL-3.0-or-later
// The host core on a real PC: programs are threads here, reading and writing
// through the same services as processes.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame_pacer.h"
#include "key_intake.h"
#include "pc.h"

namespace {

using pc::machine;

TEST(key_intake, a_paste_far_beyond_the_buffer_lands_whole_in_order_without_a_bell) {
    machine m = machine::create();
    constexpr int count = 4000;
    std::vector<uint16_t> got;
    std::thread program([&] {
        for (int i = 0; i < count; ++i) got.push_back(m.read_key());
    });
    {
        pc::key_intake in(m);
        for (int i = 0; i < count; ++i) in.key(uint16_t(0x1000 + i), true);
        program.join();
        EXPECT_EQ(in.held(), 0u);
    }
    ASSERT_EQ(got.size(), size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got[size_t(i)], 0x1000 + i) << i;
    EXPECT_EQ(m.take_snapshot().bell_seq, 0u);
}

TEST(key_intake, ctrl_break_goes_first_and_drops_the_held_paste_but_not_typed_keys) {
    machine m = machine::create();
    pc::key_intake in(m);
    for (int i = 0; i < pc::key_buffer_size; ++i) in.key(0x1E61);
    in.key(0x3062, true);
    in.key(0x2E63);  // typed
    in.key(0x2064, true);
    EXPECT_EQ(in.held(), 3u);
    in.ctrl_break();
    EXPECT_TRUE(m.break_flag());
    EXPECT_EQ(in.held(), 1u);
    std::vector<uint16_t> got;
    while (got.size() < size_t(pc::key_buffer_size) + 1) got.push_back(m.read_key());
    EXPECT_EQ(got.back(), 0x2E63);
}

TEST(key_intake, at_the_limit_it_wants_no_more_until_programs_take_keys) {
    machine m = machine::create();
    pc::key_intake in(m, 4);
    for (int i = 0; i < pc::key_buffer_size + 4; ++i) in.key(0x1E61);
    EXPECT_FALSE(in.wants_more());
    pollfd p{in.ready_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    m.read_key();
    ASSERT_EQ(poll(&p, 1, -1), 1);  // woken by the key taken, not by a timer
    EXPECT_TRUE(in.wants_more());
    in.clear_ready();
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// Menu passes: the screen cleared, then drawn again, then a wait for a key.
// The host is told of each pass once, at its end, never of the cleared screen.
TEST(frame_pacer, a_clear_and_redraw_is_drawn_once_when_the_program_waits) {
    using reason = pc::frame_pacer::reason;
    machine m = machine::create();
    pc::frame_pacer pacer(m, std::chrono::hours(1));  // no frame falls due: only settling counts
    constexpr int passes = 20;
    std::thread program([&] {
        for (int pass = 0; pass < passes; ++pass) {
            m.scroll_up(0, 0, pc::text_rows - 1, pc::text_columns - 1, 0, 0x07);
            for (int col = 0; col < 10; ++col) m.write_cell(0, col, {uint8_t('0' + pass % 10), 0x07});
            m.read_key();
        }
    });
    for (int pass = 0; pass < passes; ++pass) {
        ASSERT_EQ(pacer.wait(), reason::settled);
        pc::snapshot s = m.take_snapshot();
        EXPECT_EQ(s.text[0][9].ch, '0' + pass % 10) << pass;
        pacer.drawn(s.change_seq);
        m.push_key(0x1C0D);
    }
    program.join();
}

TEST(frame_pacer, continuous_output_gets_frames_a_timer_and_stop_end_the_wait) {
    using reason = pc::frame_pacer::reason;
    machine m = machine::create();
    pc::frame_pacer pacer(m, std::chrono::milliseconds(1));
    std::atomic<bool> done{false};
    std::thread program([&] {
        for (uint8_t i = 0; !done; ++i) m.write_cell(1, 1, {i, 0x07});
    });
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(pacer.wait(), reason::frame_due);
        pacer.drawn(m.take_snapshot().change_seq);
    }
    done = true;
    program.join();
    pacer.drawn(m.change_seq());
    EXPECT_EQ(pacer.wait(pc::frame_pacer::clock::now() + std::chrono::milliseconds(5)), reason::timer);
    std::thread stopper([&] { pacer.stop(); });
    EXPECT_EQ(pacer.wait(), reason::stopped);
    stopper.join();
}

}  // namespace
