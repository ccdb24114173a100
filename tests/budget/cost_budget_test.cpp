// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The instructions that the box's operations take, counted with callgrind:
// the same on every machine for the same build, so a budget holds them.
// Each budget sits about half again above the count of today's code, so a
// change that makes an operation twice as costly fails here (bartime's
// pass, below, more closely). A build with
// link-time optimisation inlines putpixel into the clock's painters, and
// holds the clock's pass to a budget of its own. The counts, the work each
// operation needs at least and how to count them by hand are in
// docs/PERFORMANCE.md.
#include "tools.h"

#include "command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

struct CostCase {
    const char *operation;
    std::vector<std::string> probe;      // the program that runs it, and its arguments
    std::vector<std::string> functions;  // callgrind counts while one of these runs
    long calls;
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

class CostBudget : public testing::TestWithParam<CostCase> {};

TEST_P(CostBudget, InstructionsPerCallStayUnderTheBudget)
{
    const CostCase &c = GetParam();
    if (!COSTS_BUDGETED)
        GTEST_SKIP() << "the budgets are for the optimised build (RelWithDebInfo or Release)";
    const auto valgrind = on_path("valgrind");
    if (!valgrind)
        GTEST_SKIP() << "valgrind is not installed";
    const std::string profile = temp_file(std::string("callgrind-") + c.operation);
    std::vector<std::string> command = {*valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile,
                                        "--collect-atstart=no"};
    for (const std::string &f : c.functions)
        command.push_back("--toggle-collect=" + f + "(*");
    command.insert(command.end(), c.probe.begin(), c.probe.end());
    command.push_back(std::to_string(c.calls));
    const CommandResult r = run_command(command, 240);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto total = total_instructions(profile);
    std::filesystem::remove(profile);
    ASSERT_TRUE(total) << "no totals in the profile\n" << r.err;
    const double per_call = static_cast<double>(*total) / static_cast<double>(c.calls);
    const long budget = BOX_CODE_IPO ? c.budget_ipo : c.budget;
    RecordProperty("instructions_per_call", std::to_string(per_call));
    std::cout << c.operation << ": " << per_call << " instructions a call (budget " << budget << "); " << r.out;
    EXPECT_GT(per_call, 1.0) << "nothing was counted: the function names no longer match";
    EXPECT_LE(per_call, static_cast<double>(budget));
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
    {"putpixel", {COST_PROBE, "putpixel"}, {"putpixel"}, 200000, 30, 30},
    {"bartime_pass", {CLOCK_PROBE}, {"clear_clock", "myclock"}, 1440, 430000, 25000},
    {"s_update", {COST_PROBE, "s_update"}, {"s_update"}, 1000, 3900, 3900},
    {"walker_pass", {COST_PROBE, "walker_pass"}, {"walker_pass"}, 200000, 37, 37},
};

INSTANTIATE_TEST_SUITE_P(Operations, CostBudget, testing::ValuesIn(cost_cases),
                         [](const auto &info) { return std::string(info.param.operation); });

}  // namespace
