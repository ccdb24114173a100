// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What the box's operations take on this machine, and the frame rate that
// warpfield reaches on the emulated panel. The instructions that the same
// operations take, counted rather than timed, are budgeted in
// tests/budget/cost_budget_test.cpp; docs/PERFORMANCE.md holds both.
#include "bars.h"
#include "clock.h"
#include "panel.h"
#include "session.h"
#include "starfield.h"
#include "walker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

// Every pixel of the panel in turn, with each code; the loop's own work is
// a few additions, so that the figure is putpixel's.
void putpixel_one(benchmark::State &state)
{
    screen_t frame = {};
    int x = 0, y = 0;
    char code = 0;
    for (auto _ : state) {
        putpixel(x, y, code, frame);
        benchmark::ClobberMemory();
        if (++x == PANEL_WIDTH) {
            x = 0;
            if (++y == PANEL_HEIGHT)
                y = 0;
        }
        code = static_cast<char>((code + 1) & 3);
    }
    benchmark::DoNotOptimize(frame);
}
BENCHMARK(putpixel_one);

// The floor under every frame that is composed from nothing.
void frame_clear(benchmark::State &state)
{
    screen_t frame;
    for (auto _ : state) {
        std::memset(frame, 0, sizeof frame);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(frame);
}
BENCHMARK(frame_clear);

// One pass of the clock, at each minute of the day in turn.
void bartime_pass(benchmark::State &state)
{
    screen_t frame;
    int minute = 0;
    for (auto _ : state) {
        clear_clock(frame);
        myclock(minute / 60, minute % 60, frame);
        benchmark::ClobberMemory();
        minute = (minute + 1) % (24 * 60);
    }
    benchmark::DoNotOptimize(frame);
}
BENCHMARK(bartime_pass);

// One frame of warpfield, from its own start.
void warpfield_frame(benchmark::State &state)
{
    screen_t frame;
    s_seed();
    for (auto _ : state) {
        s_update(frame);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(frame);
}
BENCHMARK(warpfield_frame);

// One pass of the walk for a fixed sequence of bytes; a walker that reaches
// home starts again at the far corner.
void walker_step_one(benchmark::State &state)
{
    lcd_pixel walker;
    walker_start(&walker, 0, 62);
    unsigned bytes = 1;
    for (auto _ : state) {
        bytes = bytes * 1103515245u + 12345u;
        if (!walker_pass(&walker, static_cast<unsigned char>(bytes >> 16)))
            walker_start(&walker, 0, 62);
        benchmark::DoNotOptimize(walker);
    }
}
BENCHMARK(walker_step_one);

// warpfield itself on the emulated panel: the frames it writes in a run,
// and their rate, beside the 12.5 a second that its 80 ms pause allows.
void warpfield_on_emulated_panel(benchmark::State &state)
{
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    double rate = 0;
    for (auto _ : state) {
        emu::Options o;
        o.command = {WARPFIELD};
        emu::Session s(std::move(o));
        s.start();
        const bool done = s.wait_for([&](const auto &events) { return emu::count_writes(events) >= frames; },
                                     std::chrono::seconds(60));
        s.stop();
        if (!done) {
            state.SkipWithError("warpfield did not write its frames");
            return;
        }
        std::vector<std::chrono::nanoseconds> at;
        for (const emu::Event &e : s.events())
            if (e.kind == emu::EventKind::write)
                at.push_back(e.at);
        const double seconds = std::chrono::duration<double>(at[frames - 1] - at[0]).count();
        state.SetIterationTime(seconds / static_cast<double>(frames - 1));
        rate = static_cast<double>(frames - 1) / seconds;
    }
    state.counters["frames_per_second"] = rate;
    state.counters["bound_per_second"] = 1.0 / 0.080;
    state.counters["of_bound"] = rate * 0.080;
}
BENCHMARK(warpfield_on_emulated_panel)->Arg(51)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
