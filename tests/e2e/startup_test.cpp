// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel start-up that bartime and warpfield share: each failure gives
// its step's message, status 1, and nothing reaches the panel after it.
#include "programs.h"
#include "run.h"
#include "trace.h"

#include <cerrno>
#include <cstring>

namespace {

// Runs both programs against each injected start-up fault and compares exit status, stderr and the
// requests sent with a row of the table. The rows follow the order of the start-up steps, so each
// expected request list is one longer than the last and ends with the request that failed; with
// the node absent it is empty. The test is the product of the two tables, so a new row in either
// is run against the whole of the other.
struct StartFailure {
    const char *name;
    emu::Faults faults;
    std::string message;
    std::vector<unsigned long> requests;  // what reached the driver
};

std::string message(const char *label, int error)
{
    // The error text comes from the C library, not from a copy here; EIO with the label clr()
    // gives "clr(): Input/output error" and a newline.
    return std::string(label) + ": " + std::strerror(error) + "\n";
}

const StartFailure failures[] = {
    {"open", {.node_absent = true}, message("open(/dev/vesk/lcd0)", ENOENT), {}},
    {"clear", {.clear_error = EIO}, message("clr()", EIO), {LCD_REQ_CLEAR}},
    {"mode", {.mode_error = EINVAL}, message("init(LCD_MODE_BIN)", EINVAL), {LCD_REQ_CLEAR, LCD_REQ_MODE}},
};

struct Program {
    const char *name, *path;
};

const Program programs[] = {{"warpfield", WARPFIELD}, {"bartime", BARTIME}};

class StartupFailure : public testing::TestWithParam<std::tuple<Program, StartFailure>> {};

TEST_P(StartupFailure, ReportsItsStepAndEndsWithStatusOne)
{
    const auto &[program, f] = GetParam();
    emu::Options o;
    o.command = {program.path};
    o.faults = f.faults;
    emu::Session s(std::move(o));
    s.start();
    auto status = s.wait(10s);
    // Must stop the test here, since status is dereferenced next and is empty if the program has
    // not ended within 10 s.
    ASSERT_TRUE(status) << program.name << " should have ended";
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(s.program_stderr(), f.message);
    std::vector<unsigned long> sent;
    for (const emu::Event &e : requests(s.events())) {
        EXPECT_EQ(e.kind, emu::EventKind::ioctl) << emu::format_event(e);
        sent.push_back(e.request);
    }
    EXPECT_EQ(sent, f.requests);
}

INSTANTIATE_TEST_SUITE_P(Steps, StartupFailure,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(failures)),
                         [](const auto &param_info) {
                             // Gives names such as warpfield_open; googletest needs them unique
                             // and made of letters, digits and underscores.
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    std::get<1>(param_info.param).name;
                         });

}  // namespace
