// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The system calls that each program makes in its loop, counted with
// strace on the program as it runs on the emulated panel. A request on the
// panel is the program's own system call, which panel-emu answers; the
// preload tells panel-emu of each sleep through its tunnel, which strace's
// stack traces tell apart from the program's calls; the emulator's record
// counts the requests themselves.
#include "programs.h"
#include "run.h"
#include "strace_log.h"
#include "tools.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Traced {
    std::vector<emu::Event> events;
    std::vector<Call> calls;
};

// The pid of the program that strace (the session's process) started.
pid_t tracee_of(pid_t strace)
{
    std::ifstream children("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
    pid_t pid = -1;
    children >> pid;
    return pid;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program under strace on the emulated panel until `done` holds
// for the emulator's record, then ends it; without `done`, until it ends.
Traced traced(const std::string &strace, emu::Options o,
              const std::function<bool(const std::vector<emu::Event> &)> &done)
{
    const std::string program = std::filesystem::canonical(o.command[0]).string();
    const std::string log = temp_file("strace");
    o.command.insert(o.command.begin(), {strace, "-f", "-qq", "-k", "-o", log});
    emu::Session s(std::move(o));
    s.start();
    if (done) {
        EXPECT_TRUE(wait_for_program(s, done)) << "the program did not get far enough";
        // Ended directly, strace would leave the program running untraced.
        if (!s.wait(0ms)) {
            if (const pid_t pid = tracee_of(s.pid()); pid > 0)
                kill(pid, SIGTERM);
        }
    }
    // Without `done`, the program ends by itself; the bound only keeps one
    // that hangs from holding the suite.
    EXPECT_TRUE(s.wait(240s)) << "strace did not end with the program";
    Traced t{s.events(), program_calls(parse_strace(read_all(log)), program)};
    std::filesystem::remove(log);
    return t;
}

bool frame_write(const Call &c) { return made(c, "write", "write"); }

std::size_t count(const std::vector<Call> &calls, const char *function)
{
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return made(c, function, function); }));
}

TEST(SyscallBudget, WarpfieldWritesOnceAndSleepsOncePerFrame)
{
    const auto strace = on_path("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    emu::Options o;
    o.command = {WARPFIELD};
    Traced t = traced(*strace, o, [](const auto &events) { return emu::count_writes(events) >= 12; });

    auto frames = between(t.calls, frame_write);
    ASSERT_GE(frames.size(), 11u) << describe(t.calls);
    for (std::size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(describe(frames[i]), "usleep: clock_nanosleep") << "after frame " << i;
    // Two writes in one pass from one call site would look like one call to
    // strace; the emulator counts every write.
    EXPECT_EQ(count(t.calls, "write"), emu::count_writes(t.events));
    const auto r = requests(t.events);
    EXPECT_TRUE(std::all_of(r.begin() + 2, r.end(), [](const auto &e) { return e.kind == emu::EventKind::write; }))
        << "only frames after the start-up";
}

TEST(SyscallBudget, HomewardReadsOnceSendsOnePixelAndSleepsOncePerStep)
{
    const auto strace = on_path("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    emu::Options o;
    o.command = {HOMEWARD};
    std::vector<std::uint8_t> walk = {10, 40};
    walk.insert(walk.end(), 30, 4);  // right, 30 times: far from home
    o.random = emu::RandomScript{walk};
    o.fake_time = "+0 x1000";  // the five-second text and three-second end pass at once
    Traced t = traced(*strace, o, {});

    // Mode and clear twice at the start, a pixel for each of the 30 steps,
    // mode and clear at the end.
    ASSERT_EQ(count(t.calls, "ioctl"), 4u + 30u + 2u) << describe(t.calls);
    auto gaps = between(t.calls, [](const Call &c) { return made(c, "ioctl", "ioctl"); });
    for (std::size_t i = 4; i < 4 + 29; i++)
        EXPECT_EQ(describe(gaps[i]), "usleep: clock_nanosleep; read: read") << "after step " << i - 4;
    std::size_t pixels = 0, reads = 0;
    for (const emu::Event &e : t.events) {
        pixels += e.kind == emu::EventKind::ioctl && e.request == LCD_REQ_PIXEL;
        reads += e.kind == emu::EventKind::random_read;
    }
    EXPECT_EQ(pixels, 30u);
    EXPECT_EQ(reads, 2u + 30u + 1u) << "the start, each step, and the read that met the end of data";
}

// Two threads writing frames at once: each write is the one system call,
// whatever the other thread does meanwhile.
TEST(SyscallBudget, AThreadsWriteIsOneSystemCallWhileAnotherWrites)
{
    const auto strace = on_path("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    emu::Options o;
    o.command = {ROGUE_CLIENT, "threads"};
    Traced t = traced(*strace, o, {});
    // A thread's writes from one place in a row are one call to strace.
    std::size_t system_calls = 0;
    for (const Call &c : t.calls) {
        if (c.function != "write" && c.function != "__write")
            continue;
        for (const std::string &made : c.syscalls) {
            EXPECT_EQ(made, "write") << describe({c});
            system_calls++;
        }
    }
    EXPECT_EQ(emu::count_writes(t.events), 2u * 50u + 1u) << "each thread's frames and the last one";
    EXPECT_EQ(system_calls, emu::count_writes(t.events)) << describe(t.calls);
}

// The time-zone handling of the C library reads and checks the zone's file
// as it sees fit; the clock's own budget is one write and one sleep a pass.
bool time_zone_handling(const Call &c) { return c.function == "localtime" || c.function == "tzset"; }

class BartimeSyscallBudget : public testing::TestWithParam<const char *> {};

TEST_P(BartimeSyscallBudget, WritesOnceAndSleepsOncePerPassBesidesTheTimeZone)
{
    const auto strace = on_path("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    emu::Options o;
    o.command = {BARTIME};
    if (*GetParam())
        o.environment = {{"TZ", GetParam()}};
    o.fake_time = "+0 x100";  // a pass every tenth of a second
    Traced t = traced(*strace, o, [](const auto &events) { return emu::count_writes(events) >= 6; });

    auto passes = between(t.calls, frame_write);
    ASSERT_GE(passes.size(), 5u) << describe(t.calls);
    for (std::size_t i = 0; i < passes.size(); i++) {
        std::vector<Call> own;
        std::copy_if(passes[i].begin(), passes[i].end(), std::back_inserter(own),
                     [](const Call &c) { return !time_zone_handling(c); });
        EXPECT_EQ(describe(own), "sleep: clock_nanosleep") << "after pass " << i << ": " << describe(passes[i]);
    }
    EXPECT_EQ(count(t.calls, "write"), emu::count_writes(t.events));
}

INSTANTIATE_TEST_SUITE_P(Zones, BartimeSyscallBudget, testing::Values("", "UTC", "Asia/Kolkata"),
                         [](const auto &info) {
                             std::string name = *info.param ? info.param : "unset";
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

}  // namespace
