// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// No program allocates from the heap once it has started: a preload of our
// own counts the calls into the allocator while the program runs on the
// emulated panel, and the count may not grow from an early frame of the
// loop to a late one.
#include "programs.h"
#include "run.h"
#include "tools.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

struct HeapCounts {
    std::uint64_t allocations = 0, frees = 0, loaded = 0;
};

HeapCounts read_counts(const std::string &path)
{
    HeapCounts c;
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(&c), sizeof c);
    return c;
}

std::size_t pixel_requests(const std::vector<emu::Event> &events)
{
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const emu::Event &e) {
        return e.kind == emu::EventKind::ioctl && e.request == LCD_REQ_PIXEL;
    }));
}

struct LoopCase {
    const char *name;
    emu::Options options;
    // How far the loop has come, by the emulator's record.
    std::size_t (*passes)(const std::vector<emu::Event> &);
    std::size_t early, late;
};

emu::Options program(std::vector<std::string> command, std::optional<std::string> fake_time = {})
{
    emu::Options o;
    o.command = std::move(command);
    o.fake_time = std::move(fake_time);
    return o;
}

emu::Options zoned(emu::Options o, const char *zone)
{
    o.environment.emplace_back("TZ", zone);
    return o;
}

emu::Options long_walk()
{
    // A second between steps, a millisecond on the sped-up clock: the walk
    // is still under way when it is looked at.
    emu::Options o = program({HOMEWARD, "1000000"}, "+0 x1000");
    std::vector<std::uint8_t> bytes = {0, 62};
    for (int i = 0; i < 4000; i++)
        bytes.push_back(static_cast<std::uint8_t>(i % 2 ? 4 : 3));  // right, left: never home
    o.random = emu::RandomScript{bytes};
    return o;
}

// The counts at the early and at the late pass of the loop.
std::pair<HeapCounts, HeapCounts> count_heap(const LoopCase &c)
{
    const std::string counts = temp_file(std::string("heap-") + c.name);
    std::filesystem::resize_file(counts, 4096);
    emu::Options o = c.options;
    o.preload.push_back(HEAP_COUNT_PRELOAD);
    o.environment.emplace_back("PANEL_HEAP_COUNT", counts);
    emu::Session s(std::move(o));
    s.start();

    auto reached = [&](std::size_t n) {
        return s.wait_for([&](const auto &events) { return c.passes(events) >= n; }, 30s);
    };
    EXPECT_TRUE(reached(c.early));
    const HeapCounts early = read_counts(counts);
    EXPECT_TRUE(reached(c.late));
    const HeapCounts late = read_counts(counts);
    s.stop();
    std::filesystem::remove(counts);
    EXPECT_EQ(early.loaded, 1u) << "the counting preload was not loaded";
    return {early, late};
}

class HeapBudget : public testing::TestWithParam<LoopCase> {};

TEST_P(HeapBudget, NoAllocationAfterStartUp)
{
    const LoopCase &c = GetParam();
    const auto [early, late] = count_heap(c);
    EXPECT_EQ(late.allocations, early.allocations)
        << late.allocations - early.allocations << " allocations from pass " << c.early << " to " << c.late;
    EXPECT_EQ(late.frees, early.frees);
}

// Without TZ the C library takes the zone from /etc/localtime, and its
// localtime copies that name afresh on the heap at every call (and frees
// the old copy): one allocation a pass, and no growth.
TEST(HeapBudget, BartimeWithoutTzAllocatesOnlyTheZoneNameAndFreesIt)
{
    const LoopCase c{"bartime_default_zone", program({BARTIME}, "+0 x100"), emu::count_writes, 2, 12};
    const auto [early, late] = count_heap(c);
    EXPECT_LE(late.allocations - early.allocations, c.late - c.early);
    EXPECT_EQ(late.allocations - late.frees, early.allocations - early.frees) << "the heap in use grows";
}

INSTANTIATE_TEST_SUITE_P(Programs, HeapBudget,
                         testing::Values(LoopCase{"warpfield", program({WARPFIELD}), emu::count_writes, 2, 40},
                                         LoopCase{"bartime", zoned(program({BARTIME}, "+0 x100"), "Asia/Kolkata"),
                                                  emu::count_writes, 2, 12},
                                         LoopCase{"homeward", long_walk(), pixel_requests, 5, 300}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
