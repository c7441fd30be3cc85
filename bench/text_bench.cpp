// SPDX-License-Identifier: GPL-3.0-or-later
// The text host's cost per settled screen: a whole new screen read out, a
// typed character echoed, an unchanged screen, beside the copy of the PC's
// state that every settle makes anyway.
#include <benchmark/benchmark.h>

#include <string>

#include "pc.h"
#include "text/transcript.h"

namespace {

// An article-like page: words in every row, a frame down the sides.
pc::snapshot page(int seed) {
    pc::snapshot s;
    const char *words = "Every magazine has to start somewhere, and this one started at two in the ";
    for (int r = 0; r < pc::text_rows; ++r)
        for (int c = 0; c < pc::text_columns; ++c) {
            uint8_t ch = c == 0 || c == 79 ? 0xBA : uint8_t(words[(r * 11 + c + seed) % 74]);
            s.text[r][c] = {ch, 0x07};
        }
    s.shape = pc::cursor_hidden;
    return s;
}

void whole_screen(benchmark::State &state) {
    pc::text::transcript t;
    pc::snapshot a = page(0), b = page(1);
    size_t bytes = 0;
    bool flip = false;
    for (auto _ : state) {
        std::string said = t.settle(flip ? a : b);
        bytes = said.size();
        flip = !flip;
        benchmark::DoNotOptimize(said);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(whole_screen);

void typed_character(benchmark::State &state) {
    pc::text::transcript t;
    pc::snapshot s = page(0);
    s.shape = pc::cursor_underline;
    for (int c = 0; c < pc::text_columns; ++c) s.text[20][c] = {' ', 0x07};
    t.settle(s);
    int col = 0;
    for (auto _ : state) {
        if (col == pc::text_columns) {
            state.PauseTiming();
            for (int c = 0; c < pc::text_columns; ++c) s.text[20][c] = {' ', 0x07};
            col = 0;
            t.settle(s);
            state.ResumeTiming();
        }
        s.text[20][col++] = {'x', 0x07};
        s.cursor_row = 20;
        benchmark::DoNotOptimize(t.settle(s));
    }
}
BENCHMARK(typed_character);

void unchanged_screen(benchmark::State &state) {
    pc::text::transcript t;
    pc::snapshot s = page(0);
    t.settle(s);
    for (auto _ : state) benchmark::DoNotOptimize(t.settle(s));
}
BENCHMARK(unchanged_screen);

// The limit: the snapshot a settle copies out of the PC first.
void snapshot_copy(benchmark::State &state) {
    pc::machine m = pc::machine::create();
    pc::snapshot s;
    for (auto _ : state) {
        m.take_snapshot(s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(snapshot_copy);

}  // namespace

BENCHMARK_MAIN();
