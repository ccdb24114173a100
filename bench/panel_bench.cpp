// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What the box's operations take on this machine, the frame rate that
// warpfield reaches on the emulated panel, and the emulator's work on each
// frame of a run (its trace line, its replay). The instructions that the
// same operations take, counted rather than timed, are budgeted in
// tests/budget/cost_budget_test.cpp; docs/PERFORMANCE.md holds both.
#include "bars.h"
#include "clock.h"
#include "panel.h"
#include "recording.h"
#include "session.h"
#include "starfield.h"
#include "trace.h"
#include "walker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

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

// A frame write of noise, as panel-emu records one.
emu::Event frame_write(std::chrono::nanoseconds at)
{
    emu::Event e;
    e.at = at;
    e.kind = emu::EventKind::write;
    e.length = PANEL_FRAME_BYTES;
    e.reply.result = PANEL_FRAME_BYTES;
    unsigned bytes = 1;
    for (int i = 0; i < PANEL_FRAME_BYTES; i++) {
        bytes = bytes * 1103515245u + 12345u;
        e.data.push_back(static_cast<std::uint8_t>(bytes >> 16));
    }
    return e;
}

// A frame's line in a trace file (--trace FILE), its 960 bytes in hex.
void trace_line(benchmark::State &state)
{
    const emu::Event e = frame_write(std::chrono::seconds(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(emu::format_event(e, true));
}
BENCHMARK(trace_line);

// A frame of a replay (--replay): its line read back from the trace and
// applied to the panel. The trace is read again from its start when it
// has been read through.
void replayed_frame(benchmark::State &state)
{
    std::string trace = "0.000000 ioctl LCD_REQ_MODE LCD_MODE_BIN = 0\n";
    for (int i = 0; i < 1000; i++)
        trace += emu::format_event(frame_write(std::chrono::milliseconds(80 * i)), true) + "\n";
    std::istringstream in(trace);
    auto reader = std::make_unique<emu::TraceReader>(in);
    emu::Replay replay;
    for (auto _ : state) {
        std::optional<emu::Event> e = reader->next();
        if (!e) {
            state.PauseTiming();
            in.clear();
            in.seekg(0);
            reader = std::make_unique<emu::TraceReader>(in);
            e = reader->next();
            state.ResumeTiming();
        }
        replay.apply(*e);
        benchmark::DoNotOptimize(replay.state().frame);
    }
}
BENCHMARK(replayed_frame);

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
