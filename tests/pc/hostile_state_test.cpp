// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's shared memory is written by every program of a run, so whatever a
// child leaves there is input: no value may make a service read or write
// outside the state, keep keys or signals waiting, or start a second PC.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <thread>

#include "key_intake.h"
#include "pc.h"
#include "pc_run.h"
#include "state.h"

namespace {

using pc::machine;
using namespace std::chrono_literals;

// The state as another program maps it.
class raw_state {
public:
    explicit raw_state(const machine &m)
        : s_(static_cast<pc::state *>(mmap(nullptr, sizeof(pc::state), PROT_READ | PROT_WRITE, MAP_SHARED, m.fd(), 0))) {}
    ~raw_state() { munmap(s_, sizeof(pc::state)); }
    pc::state *operator->() const { return s_; }

private:
    pc::state *s_;
};

bool framebuffer_blank(const pc::snapshot &s) {
    for (uint8_t b : s.framebuffer)
        if (b != 0) return false;
    return true;
}

TEST(hostile_state, a_cursor_off_the_screen_writes_only_on_the_screen) {
    struct cursor_case {
        uint8_t mode, row, col;
    };
    const cursor_case cases[] = {
        {pc::mode_text_co80, 25, 0},  {pc::mode_text_co80, 255, 255}, {pc::mode_text_co80, 24, 80},
        {pc::mode_graphics_256, 25, 0}, {pc::mode_graphics_256, 255, 255}, {pc::mode_graphics_256, 0, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " cursor " << int(c.row) << "," << int(c.col));
        machine m = machine::create();
        m.set_mode(c.mode);
        raw_state raw(m);
        for (uint8_t ch : {uint8_t('A'), uint8_t(8), uint8_t('\n'), uint8_t('B')}) {
            raw->cursor_row = c.row;
            raw->cursor_col = c.col;
            m.teletype(ch, 15);
        }
        pc::snapshot s = m.take_snapshot();
        int columns = c.mode == pc::mode_graphics_256 ? 40 : pc::text_columns;
        EXPECT_LT(s.cursor_row, pc::text_rows);
        EXPECT_LT(s.cursor_col, columns);
        int row = -1, col = -1;
        m.cursor(row, col);
        EXPECT_LT(row, pc::text_rows);
        EXPECT_LT(col, columns);
        // In the text modes the glyphs went into the text screen, not past it.
        if (c.mode != pc::mode_graphics_256) EXPECT_TRUE(framebuffer_blank(s));
    }
}

TEST(hostile_state, colours_reach_hosts_as_6_bits) {
    machine m = machine::create();
    raw_state raw(m);
    raw->dac[7] = {255, 64, 200};
    pc::snapshot s = m.take_snapshot();
    EXPECT_EQ(s.dac[7], (pc::rgb6{63, 0, 8}));
    EXPECT_EQ(m.dac(7), (pc::rgb6{63, 0, 8}));
}

TEST(hostile_state, a_key_ring_out_of_range_feeds_no_key_and_keeps_working) {
    struct ring_case {
        uint32_t head, count;
    };
    const ring_case cases[] = {{1000000, 1}, {64, 0}, {0, 65}, {3, UINT32_MAX}, {UINT32_MAX, UINT32_MAX}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << " count " << c.count);
        machine m = machine::create();
        raw_state raw(m);
        raw->key_head = c.head;
        raw->key_count = c.count;
        EXPECT_EQ(m.keys_waiting(), 0);
        EXPECT_FALSE(m.peek_key().has_value());
        raw->key_head = c.head;
        raw->key_count = c.count;
        EXPECT_FALSE(m.poll_key().has_value());
        raw->key_head = c.head;
        raw->key_count = c.count;
        EXPECT_TRUE(m.push_key(0x1E61));
        m.press_break();
        EXPECT_EQ(m.poll_key(), std::optional<uint16_t>(0x1E61));
        EXPECT_EQ(m.read_key(), pc::key_break);
        EXPECT_FALSE(m.poll_key().has_value());
    }
}

// A ring emptied because its count was out of range has room: the keys a
// host held for the full buffer come in.
TEST(hostile_state, a_ring_emptied_as_out_of_range_lets_held_keys_in) {
    machine m = machine::create();
    pc::key_intake in(m);
    for (int i = 0; i < pc::key_buffer_size; ++i) in.key(0x1E61);
    for (uint16_t w = 0x3001; w <= 0x3005; ++w) in.key(w);
    ASSERT_EQ(in.held(), 5u);
    raw_state raw(m);
    while (raw->taken.sleepers.load() == 0) std::this_thread::yield();  // the intake asleep on the event
    raw->key_count = 1000;
    ASSERT_TRUE(m.wait_key(20000)) << "the held keys never came";
    for (uint16_t w = 0x3001; w <= 0x3005; ++w) EXPECT_EQ(m.read_key(), w);
    EXPECT_EQ(in.held(), 0u);
}

// Holders that will never let go: garbage, a thread of this process that is
// not running the service, another live process (the test's parent); the
// same as the waiter said to go first.
TEST(hostile_state, no_lock_value_keeps_a_service_out_for_long) {
    const uint32_t owners[] = {UINT32_MAX, 0x80000000u, uint32_t(gettid()), uint32_t(getppid()), 1};
    for (uint32_t owner : owners) {
        SCOPED_TRACE(testing::Message() << "owner " << owner);
        machine m = machine::create();
        raw_state raw(m);
        raw->lock.owner = owner;
        raw->lock.waiters = UINT32_MAX;
        raw->lock.first_in_line = owner;
        auto start = std::chrono::steady_clock::now();
        m.press_break();
        m.set_cursor(3, 4);
        EXPECT_TRUE(m.take_break());
        // Far below anything a person would call deaf; generous for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

// A program asleep for a key wakes for it whatever the sleeper count says.
TEST(hostile_state, a_spoiled_sleeper_count_sleeps_through_no_key) {
    const uint32_t counts[] = {UINT32_MAX, 0};
    for (uint32_t count : counts) {
        SCOPED_TRACE(testing::Message() << "sleepers " << count);
        machine m = machine::create();
        raw_state raw(m);
        raw->keys.sleepers = count;
        uint32_t seen = m.wait_seq();
        auto reader = std::async(std::launch::async, [&m] { return m.read_key(); });
        while (m.key_waiters() == 0) seen = m.wait_for_waiter(seen, 50);
        raw->keys.sleepers = count;  // also while it sleeps
        m.push_key(0x1E61);
        auto got = reader.wait_for(20s);
        if (got != std::future_status::ready) {
            raw->keys.sleepers = 1;  // let it go, so the test can end
            m.wake_all();
            FAIL() << "the key was not seen";
        }
        EXPECT_EQ(reader.get(), 0x1E61);
    }
}

TEST(hostile_state, a_spoiled_header_is_told_from_a_stale_name) {
    struct header_case {
        const char *what;
        void (*spoil)(pc::state &);
    };
    const header_case cases[] = {
        {"magic", [](pc::state &s) { s.magic ^= 1; }},
        {"token", [](pc::state &s) { s.token ^= 2; }},
        {"creator", [](pc::state &s) { s.creator_pid ^= 0x4000; }},
        {"size", [](pc::state &s) { s.size = 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        machine m = machine::create();
        std::string name = m.name();  // as the creator named it
        raw_state raw(m);
        c.spoil(*raw.operator->());
        bool spoiled = false;
        EXPECT_FALSE(machine::open(name, &spoiled).has_value());
        EXPECT_TRUE(spoiled);
    }
    // A name whose creator has ended is stale, not spoiled: a new PC is made.
    machine m = machine::create();
    std::string n = m.name();
    std::string dead = n.substr(0, n.find(':') + 1) + std::to_string(INT_MAX) + n.substr(n.rfind(':'));
    bool spoiled = true;
    EXPECT_FALSE(machine::open(dead, &spoiled).has_value());
    EXPECT_FALSE(spoiled);
}

// A program that finds its PC spoiled ends rather than start a PC (and a host
// on the same terminal) of its own.
TEST(hostile_state, a_program_on_a_spoiled_pc_ends_at_once) {
    zm_test::pc_run run;
    run.install("stub", "menu.com");
    run.stub_script("menu.com", "pcname");
    raw_state raw(run.pc);
    raw->magic = 0;
    run.start("menu.com");
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.log().size(), 1u) << "it went on to its own work";
}

TEST(hostile_state, the_pcs_descriptor_is_never_a_standard_one) {
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    int fd;
    {
        machine m = machine::create();
        fd = m.fd();
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_GT(fd, STDERR_FILENO);
}

}  // namespace
