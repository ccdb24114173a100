// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The instructions that the box's operations take, counted with callgrind:
// the same on every machine for the same build, so a budget holds them.
// Each budget sits about half again above the count of today's code, so a
// change that makes an operation twice as costly fails here. A build with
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
    command.insert(command.end(), {COST_PROBE, c.operation, std::to_string(c.calls)});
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

INSTANTIATE_TEST_SUITE_P(Operations, CostBudget,
                         testing::Values(CostCase{"putpixel", {"putpixel"}, 200000, 30, 30},
                                         CostCase{
                                             "bartime_pass", {"clear_clock", "myclock"}, 1440, 430000, 225000},
                                         CostCase{"s_update", {"s_update"}, 1000, 3900, 3900},
                                         CostCase{"walker_pass", {"walker_pass"}, 200000, 37, 37}),
                         [](const auto &info) { return std::string(info.param.operation); });

}  // namespace
