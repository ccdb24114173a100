// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// bartime on the emulated panel, its clock faked with libfaketime and its
// zone set with TZ.
#include "clock_frame.h"
#include "command.h"
#include "picture.h"
#include "programs.h"
#include "run.h"
#include "trace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

const long long utc_0704 = 1797577440;  // 2026-12-18 07:04:00 UTC

emu::Options bartime(const std::string &fake_time, const std::string &zone)
{
    emu::Options o;
    o.command = {BARTIME};
    o.fake_time = fake_time;
    o.environment = {{"TZ", zone}};
    return o;
}

// The first frame of a run, and the run's requests up to it.
struct FirstFrame {
    std::vector<emu::Event> requests;
    std::vector<std::uint8_t> frame;
};

FirstFrame first_frame(emu::Options o)
{
    emu::Session s(std::move(o));
    s.start();
    // The first frame comes before the first 10-second pause.
    EXPECT_TRUE(wait_for_program(s, paused)) << "bartime never paused: " << s.program_stderr();
    s.stop();
    FirstFrame f{requests(s.events()), {}};
    if (!writes(s.events()).empty())
        f.frame = writes(s.events())[0].data;
    return f;
}

// libfaketime's files in /dev/shm of a process, named after its id.
std::vector<std::filesystem::path> faketime_files(pid_t pid)
{
    const std::string id = std::to_string(pid);
    return {"/dev/shm/faketime_shm_" + id, "/dev/shm/sem.faketime_sem_" + id};
}

// An id that no process has now: that of a child that has ended.
pid_t ended_process()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A program that the run ends with a signal cannot remove libfaketime's
// files itself; left there, they would keep a later process with the same
// id from starting under libfaketime. The run removes them, and the stale
// ones of processes gone before it, but not those of a live process.
TEST(Bartime, ARunWithAFakedClockLeavesNoneOfLibfaketimesFilesBehind)
{
    const pid_t gone = ended_process();
    std::vector<std::filesystem::path> planted = faketime_files(gone);
    const std::vector<std::filesystem::path> alive = faketime_files(getpid());
    planted.insert(planted.end(), alive.begin(), alive.end());
    for (const auto &file : planted)
        std::ofstream(file) << "stale";

    pid_t program = -1;
    {
        emu::Session s(bartime("@2026-12-18 12:34:00", "UTC"));
        s.start();
        program = s.pid();
        ASSERT_TRUE(wait_for_program(s, paused)) << "bartime never paused: " << s.program_stderr();
        EXPECT_TRUE(std::filesystem::exists(faketime_files(program)[0])) << "libfaketime keeps no file here";
        EXPECT_EQ(s.stop().signal, SIGTERM);
    }
    for (const auto &file : faketime_files(program))
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto &file : faketime_files(gone))
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto &file : alive) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        std::filesystem::remove(file);
    }
}

// libfaketime makes its shared memory object with O_EXCL, named after the
// process id, and one that a process gone before left with the id that the
// program now has stops the program before its main ("shm_open failed:
// File exists"); on a machine that starts many processes, ids come round
// again within a minute. Here, in a namespace of process ids and a
// /dev/shm of the test's own, every id that the run can get has such an
// object, of another user's, which no clearing of our own stale files
// removes: the clock shows all the same.
TEST(Bartime, AStaleLibfaketimeFileWithTheProgramsProcessIdDoesNotStopIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a namespace of process ids and a /dev/shm of the test's own need root";
    const std::string run = std::string(
        "mount -t tmpfs -o mode=1777 tmpfs /dev/shm || exit 99; id=2; "
        "while [ $id -le 2000 ]; do : >/dev/shm/faketime_shm_$id; "
        "id=$((id + 1)); done; "
        "chown 65534:65534 /dev/shm/* || exit 99; exec \"$0\" \"$@\"");
    auto r = run_command({UNSHARE_PROGRAM, "--pid", "--fork", "--mount", "--mount-proc", "/bin/sh", "-c", run,
                          PANEL_EMU, "--trace", "--seconds", "1", "--time", "2026-12-18 12:34", "--", BARTIME},
                         60);
    ASSERT_NE(r.status, 99) << "the namespace could not be made: " << r.err;
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_NE(r.out.find("write 960 pixels=1840 = 960"), std::string::npos) << r.out << r.err;
}

TEST(Bartime, TheFirstFrameFollowsStartUpAndShowsTheLocalTime)
{
    auto f = first_frame(bartime("@2026-12-18 12:34:00", "UTC"));
    ASSERT_EQ(f.requests.size(), 3u);
    EXPECT_EQ(f.requests[0].request, LCD_REQ_CLEAR);
    EXPECT_EQ(f.requests[1].request, LCD_REQ_MODE);
    EXPECT_EQ(f.requests[1].mode, LCD_MODE_BIN);
    EXPECT_EQ(f.requests[2].kind, emu::EventKind::write);
    EXPECT_EQ(f.frame, clock_frame_bytes(12, 34)) << picture(f.frame.data());
}

struct ZoneCase {
    const char *zone;
    int h, m;
};

class BartimeZone : public testing::TestWithParam<ZoneCase> {};

TEST_P(BartimeZone, ShowsTheHourOfItsZone)
{
    const ZoneCase &c = GetParam();
    // 20 seconds into the minute, so that the run's start cannot cross it.
    auto f = first_frame(bartime(emu::faketime_at_instant(utc_0704 + 20), c.zone));
    EXPECT_EQ(f.frame, clock_frame_bytes(c.h, c.m)) << c.zone << "\n" << picture(f.frame.data());
}

INSTANTIATE_TEST_SUITE_P(Zones, BartimeZone,
                         testing::Values(ZoneCase{"UTC", 7, 4}, ZoneCase{"Asia/Kolkata", 12, 34},
                                         ZoneCase{"America/New_York", 2, 4},
                                         ZoneCase{"Pacific/Kiritimati", 21, 4}),
                         [](const auto &param_info) {
                             std::string name = param_info.param.zone;
                             for (char &ch : name)
                                 if (ch == '/')
                                     ch = '_';
                             return name;
                         });

// Instants a 32-bit time_t cannot hold, 20 seconds into their minute.
struct InstantCase {
    const char *name;
    long long seconds;
    int h, m;
};

class BartimePast2038 : public testing::TestWithParam<InstantCase> {};

TEST_P(BartimePast2038, ShowsTheClock)
{
    const InstantCase &c = GetParam();
    auto f = first_frame(bartime(emu::faketime_at_instant(c.seconds + 20), "UTC"));
    EXPECT_EQ(f.frame, clock_frame_bytes(c.h, c.m)) << picture(f.frame.data());
}

INSTANTIATE_TEST_SUITE_P(Instants, BartimePast2038,
                         testing::Values(InstantCase{"january_2038", 2147483640, 3, 14},
                                         InstantCase{"june_2040", 2222166840, 12, 34}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// A pass whose time cannot be read writes no frame and says nothing: the
// panel keeps what it had (here the blank of start-up) and the next pass
// tries again. The record holds each sleep as it begins, so the first pass
// is over once its pause is there; with a clock that can be read, the same
// pass has written its frame by then.
struct ClockCase {
    const char *name;
    bool readable;
    std::size_t frames;  // written before the first pause
};

class BartimeClock : public testing::TestWithParam<ClockCase> {};

TEST_P(BartimeClock, APassWritesAFrameOnlyWhenTheTimeCanBeRead)
{
    const ClockCase &c = GetParam();
    emu::Options o;
    o.command = {BARTIME};
    o.preload = {UNREADABLE_CLOCK};
    o.environment = {{"TZ", "UTC"}};
    if (!c.readable)
        o.environment.emplace_back("PANEL_CLOCK_UNREADABLE", "1");
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(wait_for_program(s, paused)) << "bartime never paused: " << s.program_stderr();
    const std::vector<emu::Event> first_pass = s.events();
    s.stop();
    EXPECT_EQ(emu::count_writes(first_pass), c.frames);
    const std::string last = emu::format_event(first_pass.back());
    EXPECT_EQ(last.substr(last.find(' ') + 1), "sleep 10");
    EXPECT_EQ(s.program_stderr(), "") << "a pass says nothing";
    const auto r = requests(s.events());
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[1].mode, LCD_MODE_BIN) << "the start-up went as always";
}

INSTANTIATE_TEST_SUITE_P(Clocks, BartimeClock,
                         testing::Values(ClockCase{"readable", true, 1}, ClockCase{"unreadable", false, 0}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Bartime, TheSecondsDoNotChangeThePicture)
{
    EXPECT_EQ(first_frame(bartime("@2026-12-18 12:34:00", "UTC")).frame,
              first_frame(bartime("@2026-12-18 12:34:59", "UTC")).frame);
}

TEST(Bartime, RedrawsTheWholeFrameEveryTenSeconds)
{
    emu::Session s(bartime("@2026-12-18 23:59:05", "UTC"));
    s.start();
    ASSERT_TRUE(wait_for_program(s, [](const auto &events) { return emu::count_writes(events) >= 2; }))
        << s.program_stderr();
    s.stop();
    auto w = writes(s.events());
    EXPECT_GE(w[1].at - w[0].at, 10s);
    EXPECT_EQ(w[0].data, clock_frame_bytes(23, 59));
    EXPECT_EQ(w[1].data, w[0].data) << "the same minute is written again, whole";
    EXPECT_EQ(s.program_stderr(), "");
}

TEST(Bartime, PanelEmuShowsTheClockAtAGivenTime)
{
    auto r = run_command({PANEL_EMU, "--trace", "--seconds", "1", "--time", "2026-12-18 12:34", "--", BARTIME});
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_NE(r.out.find("write 960 pixels=1840 = 960"), std::string::npos) << r.out;
}

}  // namespace
