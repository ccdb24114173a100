// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The instructions that the box's operations take, counted with callgrind:
// the same on every machine for the same build, so a budget holds them.
// Each budget sits about half again above the count of today's code, so a
// change that makes an operation twice as costly fails here (bartime's
// pass, below, more closely). A build with
// link-time optimisation inlines putpixel into the clock's painters, and
// holds the clock's pass to a budget of its own. The emulator's work on
// each frame of a run (its trace line, its replay) is held to a multiple
// of a table-driven hex encoder's and decoder's, counted alongside. The
// counts, the work each operation needs at least and how to count them by
// hand are in docs/PERFORMANCE.md.
#include "tools.h"

#include "command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// A probe's run under callgrind: the program and its arguments, the
// functions counted (callgrind counts while one of them runs) and how many
// calls it makes.
struct Probe {
    std::vector<std::string> command;
    std::vector<std::string> functions;
    long calls;
};

struct CostCase {
    const char *operation;
    Probe probe;
    long budget;      // instructions a call
    long budget_ipo;  // the same, built with link-time optimisation
};

// The "totals:" line of a callgrind profile: the instructions collected.
std::optional<long long> total_instructions(const std::string &profile)
{
    std::ifstream in(profile);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("totals: "))
            return std::stoll(line.substr(8));
    return std::nullopt;
}

// What a probe's calls cost, or why it could not be counted.
struct Counted {
    double per_call = 0;
    std::string said;   // what the probe printed of its calls
    std::string error;  // empty when counted
};

Counted instructions_per_call(const std::string &valgrind, const std::string &operation, const Probe &probe)
{
    const std::string profile = temp_file("callgrind-" + operation);
    std::vector<std::string> command = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile,
                                        "--collect-atstart=no"};
    for (const std::string &f : probe.functions)
        command.push_back("--toggle-collect=" + f + "(*");
    command.insert(command.end(), probe.command.begin(), probe.command.end());
    command.push_back(std::to_string(probe.calls));
    const CommandResult r = run_command(command, 240);
    const auto total = total_instructions(profile);
    std::filesystem::remove(profile);
    if (r.status != 0)
        return {0, r.out, operation + ": the probe failed: " + r.err};
    if (!total)
        return {0, r.out, operation + ": no totals in the profile\n" + r.err};
    return {static_cast<double>(*total) / static_cast<double>(probe.calls), r.out, ""};
}

// The valgrind to count with, or why the budgets are not counted here.
std::optional<std::string> counting_valgrind(std::string &why_not)
{
    if (!COSTS_BUDGETED) {
        why_not = "the budgets are for the optimised build (RelWithDebInfo or Release)";
        return std::nullopt;
    }
    const auto valgrind = on_path("valgrind");
    if (!valgrind)
        why_not = "valgrind is not installed";
    return valgrind;
}

class CostBudget : public testing::TestWithParam<CostCase> {};

TEST_P(CostBudget, InstructionsPerCallStayUnderTheBudget)
{
    const CostCase &c = GetParam();
    std::string why_not;
    const auto valgrind = counting_valgrind(why_not);
    if (!valgrind)
        GTEST_SKIP() << why_not;
    const Counted counted = instructions_per_call(*valgrind, c.operation, c.probe);
    ASSERT_EQ(counted.error, "");
    const long budget = BOX_CODE_IPO ? c.budget_ipo : c.budget;
    RecordProperty("instructions_per_call", std::to_string(counted.per_call));
    std::cout << c.operation << ": " << counted.per_call << " instructions a call (budget " << budget << "); "
              << counted.said;
    EXPECT_GT(counted.per_call, 1.0) << "nothing was counted: the function names no longer match";
    EXPECT_LE(counted.per_call, static_cast<double>(budget));
}

// bartime's pass is one putpixel a pixel, the clear's 7,680 and the bars'
// 1,909 on average, row by row, so that a row of a bar or of the frame is
// neighbouring bytes under one mask. Inlined and without a bounds test per
// pixel (each bar is clamped to the panel first), a pixel of a bar is five
// instructions at -O2 and a row of the clear 15 stores of eight bytes:
// 19,761 a pass (13,365 at -O3, where the clear goes 16 bytes at a time).
// Its budget sits only a quarter above that: the bars' loops with a bounds
// test left inside take 29,957, and the old shape, columns outside and rows
// inside, 150,435. Without link-time optimisation every pixel is a call,
// 290,253 a pass.
const CostCase cost_cases[] = {
    {"putpixel", {{COST_PROBE, "putpixel"}, {"putpixel"}, 200000}, 30, 30},
    {"bartime_pass", {{CLOCK_PROBE}, {"clear_clock", "myclock"}, 1440}, 430000, 25000},
    {"s_update", {{COST_PROBE, "s_update"}, {"s_update"}, 1000}, 3900, 3900},
    {"walker_pass", {{COST_PROBE, "walker_pass"}, {"walker_pass"}, 200000}, 37, 37},
};

INSTANTIATE_TEST_SUITE_P(Operations, CostBudget, testing::ValuesIn(cost_cases),
                         [](const auto &info) { return std::string(info.param.operation); });

// The emulator's work on each frame of a run, held to a multiple of the
// least that it can cost: a frame's trace line to a table-driven encoder
// of its 960 bytes into 1,920 hex digits, a replayed frame (its line read
// back from the trace and applied to the panel) to the matching decoder.
// Both are counted in the same run, so that the bound follows the
// compiler. The line counts 1.4 times the encoder, the replayed frame 1.3
// times the decoder; the forms that appended the digits one by one, called
// libgcc for a byte's popcount and read the trace a byte at a time counted
// 11.9 and 15.8 times.
struct AgainstCase {
    const char *operation;
    Probe probe;
    const char *reference;
    Probe reference_probe;
    double times;  // the budget, in the reference's instructions
};

class CostAgainstTheLeast : public testing::TestWithParam<AgainstCase> {};

TEST_P(CostAgainstTheLeast, InstructionsPerCallStayWithinAMultipleOfTheReference)
{
    const AgainstCase &c = GetParam();
    std::string why_not;
    const auto valgrind = counting_valgrind(why_not);
    if (!valgrind)
        GTEST_SKIP() << why_not;
    const Counted least = instructions_per_call(*valgrind, c.reference, c.reference_probe);
    ASSERT_EQ(least.error, "");
    const Counted counted = instructions_per_call(*valgrind, c.operation, c.probe);
    ASSERT_EQ(counted.error, "");
    ASSERT_GT(least.per_call, 1.0) << "nothing was counted: the function names no longer match";
    ASSERT_GT(counted.per_call, 1.0) << "nothing was counted: the function names no longer match";
    const double ratio = counted.per_call / least.per_call;
    RecordProperty("instructions_per_call", std::to_string(counted.per_call));
    RecordProperty("times_the_reference", std::to_string(ratio));
    std::cout << c.operation << ": " << counted.per_call << " instructions a call, " << ratio << " times "
              << c.reference << "'s " << least.per_call << " (budget " << c.times << " times); " << counted.said;
    EXPECT_LE(ratio, c.times);
}

const AgainstCase against_cases[] = {
    {"trace_line",
     {{TRACE_PROBE, "trace_line"}, {"emu::format_event*"}, 2000},
     "hex_encode",
     {{TRACE_PROBE, "hex_encode"}, {"reference::hex_encode"}, 20000},
     2.0},
    {"replayed_frame",
     {{TRACE_PROBE, "replayed_frame"}, {"emu::TraceReader::next", "emu::Driver::apply"}, 1000},
     "hex_decode",
     {{TRACE_PROBE, "hex_decode"}, {"reference::hex_decode"}, 20000},
     2.0},
};

INSTANTIATE_TEST_SUITE_P(Frames, CostAgainstTheLeast, testing::ValuesIn(against_cases),
                         [](const auto &info) { return std::string(info.param.operation); });

}  // namespace
